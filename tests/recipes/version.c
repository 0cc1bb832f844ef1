#include "kestrova.h"

const char* version(void) { return F_VER_STR; }
