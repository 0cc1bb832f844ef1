#define OBJS_CHANGE 0

int objs(void) { return OBJS_CHANGE; }
