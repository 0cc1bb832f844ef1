#define SEL_CHANGE 0
