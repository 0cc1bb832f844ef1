#define PLAIN_CHANGE 0

int plain(void) { return PLAIN_CHANGE; }
