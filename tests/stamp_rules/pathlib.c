#define PATHLIB_CHANGE 0

int pathlib(void) { return PATHLIB_CHANGE; }
