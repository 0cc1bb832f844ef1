#define GEXLIB_CHANGE 0

int gexlib(void) { return GEXLIB_CHANGE; }
