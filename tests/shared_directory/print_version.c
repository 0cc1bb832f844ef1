#include <stdio.h>

#include "kestrova.h"

int main(void) {
  printf("%s %s\n", F_VER_STR, build_info);
  return 0;
}
