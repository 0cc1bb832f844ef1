#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

#include "start_copy.h"

bool StartCopy(const char* program, const char* argument) {
  std::string name(program);
  std::string value(argument);
  char* const arguments[] = {name.data(), value.data(), nullptr};
  pid_t copy = 0;
  return posix_spawnp(&copy, program, nullptr, nullptr, arguments, environ) == 0;
}
