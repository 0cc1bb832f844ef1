/* Picked over v1/sel.h by the include directory of strict.c alone. */
#define SEL_CHANGE 0
