#include <stdio.h>

#include "version.h"

int main(void) {
  print_version("hello");
  puts("Hello!");
  return 0;
}
