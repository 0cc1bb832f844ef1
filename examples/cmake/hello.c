#include <stdio.h>

#include "greeting.h"
#include "version.h"

int main(void) {
  print_version("hello");
  puts(greeting());
  return 0;
}
