#define DEEP_CHANGE 0

int deep(void) { return DEEP_CHANGE; }
