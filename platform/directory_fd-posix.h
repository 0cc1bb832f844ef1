// The descriptor of an opened directory on POSIX, which a Directory holds.

#ifndef KESTROVA_PLATFORM_DIRECTORY_FD_POSIX_H_
#define KESTROVA_PLATFORM_DIRECTORY_FD_POSIX_H_

#include <utility>

#include "directory.h"
#include "unique_fd-posix.h"

namespace platform {

struct Directory::Opened {
  explicit Opened(UniqueFd descriptor) : fd(std::move(descriptor)) {}
  UniqueFd fd;
};

// The directory's descriptor, or -1 where it isn't open.
inline int DescriptorOf(const Directory& directory) {
  return directory.IsOpen() ? directory.GetOpened().fd.Get() : -1;
}

}  // namespace platform

#endif  // KESTROVA_PLATFORM_DIRECTORY_FD_POSIX_H_
