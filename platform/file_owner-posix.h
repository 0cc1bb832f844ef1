// Handing a new or replacing file to the owner and group it should have, and
// the user who runs, on POSIX.

#ifndef KESTROVA_PLATFORM_FILE_OWNER_POSIX_H_
#define KESTROVA_PLATFORM_FILE_OWNER_POSIX_H_

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

// The user who runs kestrova, asked once: a run never changes its user, and
// every link it follows asks.
inline uid_t RunningUser() {
  static const uid_t user = geteuid();
  return user;
}

// Only root may give a file away; anyone else's file stays their own, which is
// no failure: it is then the file of the user who runs the builds. A member of
// the group may still hand it the group, so that the other members keep their
// access to it.
inline void GiveFileTo(int fd, uid_t owner, gid_t group) {
  if (fchown(fd, owner, group) != 0 && group != getegid()) {
    [[maybe_unused]] const int grouped = fchown(fd, static_cast<uid_t>(-1), group);
  }
}

// A file that root makes in a directory would shut the directory's owner out
// of it, so a new file goes to the directory's owner and group.
inline void GiveFileToDirectoryOwner(int fd, int directory) {
  struct stat owner;
  if (fstat(directory, &owner) == 0) GiveFileTo(fd, owner.st_uid, owner.st_gid);
}

}  // namespace platform

#endif  // KESTROVA_PLATFORM_FILE_OWNER_POSIX_H_
