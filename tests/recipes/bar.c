#include <stdio.h>

#include "util.h"

const char* version(void);

int main(void) {
  printf("bar %s %d\n", version(), answer());
  return 0;
}
