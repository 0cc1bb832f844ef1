#include <unistd.h>

#include "start_copy.h"

bool StartCopy(const char* /*program*/, const char* /*argument*/, int (*copy)(), bool ownSession) {
  const pid_t forked = fork();
  if (forked == 0) {
    if (ownSession) setsid();
    _exit(copy());
  }
  return forked > 0;
}
