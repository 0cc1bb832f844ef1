#define SHARED_CHANGE 0

int shared(void) { return SHARED_CHANGE; }
