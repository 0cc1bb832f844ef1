// The descriptor of an opened directory on POSIX, where the platform-neutral
// handle of a Directory holds one.

#ifndef KESTROVA_PLATFORM_DIRECTORY_FD_POSIX_H_
#define KESTROVA_PLATFORM_DIRECTORY_FD_POSIX_H_

#include "directory.h"

namespace platform {

inline int DescriptorOf(const Directory& directory) {
  return static_cast<int>(directory.GetHandle());
}

}  // namespace platform

#endif  // KESTROVA_PLATFORM_DIRECTORY_FD_POSIX_H_
