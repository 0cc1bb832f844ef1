/* Includes its header only once it has been changed: the build after that
   change is the first that reads the header, whose change the next build must
   see at once. */
#define LATER_C_CHANGE 0

#if LATER_C_CHANGE
#include "later.h"
#else
#define LATER_H_CHANGE 0
#endif

int later(void) { return LATER_C_CHANGE * 1000 + LATER_H_CHANGE; }
