// Handing a new or replacing file to the owner it should have, on POSIX.

#ifndef KESTROVA_PLATFORM_FILE_OWNER_POSIX_H_
#define KESTROVA_PLATFORM_FILE_OWNER_POSIX_H_

#include <sys/types.h>
#include <unistd.h>

namespace platform {

// Only root may give a file away; anyone else's file stays their own, which is
// no failure: it is then the file of the user who runs the builds.
inline void GiveFileTo(int fd, uid_t owner, gid_t group) {
  [[maybe_unused]] const int given = fchown(fd, owner, group);
}

}  // namespace platform

#endif  // KESTROVA_PLATFORM_FILE_OWNER_POSIX_H_
