/* The only source file that includes kestrova.h: the header changes with
   every new build, and keeping it here leaves every other file compiled as it
   was. */

#include "version.h"

#include <stdio.h>

#include "kestrova.h"

void print_version(const char* program) {
  printf("%s %s, build %d (%s)\n", program, F_VER_STR, F_VER_BUILD, build_info);
}
