#include "util.h"

#define UTIL_CHANGE 0

int util(void) { return UTIL_CHANGE; }
