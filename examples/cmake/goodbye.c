#include <stdio.h>

#include "version.h"

int main(void) {
  print_version("goodbye");
  puts("Goodbye!");
  return 0;
}
