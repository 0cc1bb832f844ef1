#define IFACE_CHANGE 0

int iface(void) { return IFACE_CHANGE; }
