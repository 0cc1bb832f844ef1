#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "file_lock.h"

namespace platform {

DirectoryLock::DirectoryLock(const char* directory) {
  const int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  int result;
  do {
    result = flock(fd, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    close(fd);
    return;
  }
  handle_ = fd;
}

DirectoryLock::~DirectoryLock() {
  // Closing the descriptor releases the lock, as the end of the process does.
  if (IsHeld()) close(static_cast<int>(handle_));
}

}  // namespace platform
