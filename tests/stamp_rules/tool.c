#include <stdio.h>

#include "version.h"

int other(void);

#define TOOL_CHANGE 0

int main(void) {
  printf("%d %d %d %d\n", build_number(), other(), version_change(), TOOL_CHANGE);
  return 0;
}
