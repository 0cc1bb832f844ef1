#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "directory_lock.h"
#include "file_owner-posix.h"

namespace platform {

const char DirectoryLock::kFileName[] = "kestrova.lock";

namespace {

// Opens the lock file, creating it when missing. Read and write access, since
// NFS carries flock as a POSIX lock, which needs a descriptor open for writing.
int OpenLockFile(int directory) {
  const int fd = openat(directory, DirectoryLock::kFileName, O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd >= 0 || errno != ENOENT) return fd;
  const int created = openat(directory, DirectoryLock::kFileName,
                             O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (created < 0) return errno == EEXIST ? OpenLockFile(directory) : created;
  // A lock file that root made would shut the directory's owner out of it.
  struct stat owner;
  if (fstat(directory, &owner) == 0) GiveFileTo(created, owner.st_uid, owner.st_gid);
  return created;
}

int LockExclusively(int fd) {
  int result;
  do {
    result = flock(fd, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

DirectoryLock::DirectoryLock(const Directory& directory) {
  const int fd = OpenLockFile(static_cast<int>(directory.GetHandle()));
  if (fd < 0 || LockExclusively(fd) != 0) {
    failure_ = std::strerror(errno);
    if (fd >= 0) close(fd);
    return;
  }
  handle_ = fd;
}

DirectoryLock::~DirectoryLock() {
  // Closing the descriptor releases the lock, as the end of the process does.
  if (IsHeld()) close(static_cast<int>(handle_));
}

}  // namespace platform
