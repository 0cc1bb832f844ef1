/* A program that knows which build it is: kestrova writes kestrova.h beside
   this file on every build, and the program prints what it holds. */

#include <stdio.h>

#include "kestrova.h"

int main(void) {
  printf("demo file version %d.%d.%d.%d, product version %s (%s)\n", F_VER_MAJOR, F_VER_MINOR,
         F_VER_REVISION, F_VER_BUILD, P_VER_STR, build_info);
  return 0;
}
