// UniqueFd owns one POSIX file descriptor, as a UniqueHandle.
// WriteAll writes the whole of a buffer to a descriptor, and Flock takes or
// lets go a lock on one, each asked again where a signal interrupted it.

#ifndef KESTROVA_PLATFORM_UNIQUE_FD_POSIX_H_
#define KESTROVA_PLATFORM_UNIQUE_FD_POSIX_H_

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "unique_handle.h"

namespace platform {

struct DescriptorTraits {
  using Value = int;
  static constexpr int kNone = -1;
  static bool IsValid(int fd) { return fd >= 0; }
  static bool Close(int fd) { return close(fd) == 0; }
};

using UniqueFd = UniqueHandle<DescriptorTraits>;

// Writes all of data to fd, in as many writes as it takes; false when one fails.
inline bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// flock, asked again where a signal interrupted it.
inline bool Flock(int fd, int operation) {
  int result;
  do {
    result = flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

}  // namespace platform

#endif  // KESTROVA_PLATFORM_UNIQUE_FD_POSIX_H_
