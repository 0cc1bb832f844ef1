#include "bar_version.h"

const char* version(void) { return F_VER_STR; }
