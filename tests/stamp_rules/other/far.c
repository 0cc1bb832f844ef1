#include <stdio.h>

#include "../version.h"
#include "far.h"

#ifndef FAR_LAUNCHED
#error far.c is compiled through launch.sh
#endif

#define FAR_CHANGE 0

int main(void) {
  printf("%d %d %d %d\n", build_number(), version_change(), FAR_CHANGE, FAR_H_CHANGE);
  return 0;
}
