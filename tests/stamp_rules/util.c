#include "util.h"

/* Only the flags of the build's configuration reach this header. */
#ifdef APP_CONFIG_FLAG
#include "config.h"
#endif

#define UTIL_CHANGE 0

int util(void) { return UTIL_CHANGE * 1000 + CONFIG_H_CHANGE; }
