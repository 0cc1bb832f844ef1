#define OTHER_CHANGE 0

int other(void) { return OTHER_CHANGE; }
