#include "foo_version.h"

/* Declared as the program's other sources declare it, so that this file
   compiles under -Wmissing-prototypes too. */
const char* version(void);

const char* version(void) { return F_VER_STR; }
