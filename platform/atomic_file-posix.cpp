#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "atomic_file.h"
#include "file_owner-posix.h"

namespace platform {

namespace {

int DescriptorOf(const Directory& directory) { return static_cast<int>(directory.GetHandle()); }

// Whether the file that target ends at may be replaced: missing, and then a new
// file takes the directory's owner and group, or a regular file with a write
// permission bit that the run may write; *inherited is what the replacement
// takes over. Anything else, such as a device, is refused without being opened.
// Opening for writing without O_TRUNC asks the permissions and leaves the file
// as it is; O_NONBLOCK keeps a FIFO put in its place meanwhile from holding the run.
bool MayReplace(const LinkEnd& target, struct stat* inherited, bool* exists) {
  const int folder = DescriptorOf(target.GetDirectory());
  const char* name = target.GetName().c_str();
  *exists = fstatat(folder, name, inherited, AT_SYMLINK_NOFOLLOW) == 0;
  if (!*exists) return errno == ENOENT && fstat(folder, inherited) == 0;
  // Root may write a file without write bits; a run doesn't, so that a file
  // made read-only is kept whoever runs.
  if (!S_ISREG(inherited->st_mode) || (inherited->st_mode & 0222) == 0) return false;
  const int fd = openat(folder, name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

int OpenTemporary(int directory, const std::string& name) {
  // A new file gets what the umask leaves of 0666, as fopen gives it.
  return openat(directory, name.c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
}

// Makes the temporary file anew under the first of its names that is free or
// holds a killed run's leftover, which is removed first; never through a link
// in its place. Sets *name to the name it took.
int CreateTemporary(int directory, const std::string& temporaryName, std::string* name) {
  for (int n = 0; n < kTemporaryNames; ++n) {
    *name = TemporaryName(temporaryName, n);
    int fd = OpenTemporary(directory, *name);
    if (fd >= 0 || errno != EEXIST) return fd;
    // What can't be removed, such as a directory, leaves the name to the next.
    if (unlinkat(directory, name->c_str(), 0) != 0) continue;
    fd = OpenTemporary(directory, *name);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Hands the new file the owner, group and permission bits of the file it
// replaces, or of the directory it is made in.
void Inherit(int fd, const struct stat& inherited, bool exists) {
  const uid_t owner = inherited.st_uid;
  const gid_t group = inherited.st_gid;
  if (owner != geteuid() || group != getegid()) GiveFileTo(fd, owner, group);
  // After the owner: a change of owner may clear the set-user-ID bits.
  if (exists) fchmod(fd, inherited.st_mode & 07777);
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

AtomicFile::AtomicFile(const Directory& directory, const std::string& name,
                       const char* temporaryName, const char* /*mode*/)
    : target_(FollowLinks(directory, name)) {
  struct stat inherited;
  bool exists = false;
  if (target_.GetOutcome() != LinkEnd::Outcome::kFollowed ||
      !MayReplace(target_, &inherited, &exists)) {
    return;
  }
  fd_ = CreateTemporary(DescriptorOf(target_.GetDirectory()), temporaryName, &temporary_);
  if (fd_ >= 0) Inherit(fd_, inherited, exists);
}

AtomicFile::~AtomicFile() { Discard(); }

void AtomicFile::Discard() {
  if (fd_ >= 0) close(fd_);
  if (fd_ >= 0 || finished_) {
    unlinkat(DescriptorOf(target_.GetDirectory()), temporary_.c_str(), 0);
  }
  fd_ = -1;
  finished_ = false;
}

bool AtomicFile::Write(const void* data, std::size_t size) const {
  return IsOpen() && WriteAll(fd_, static_cast<const char*>(data), size);
}

bool AtomicFile::Finish(Durability durability) {
  if (!IsOpen()) return false;
  durability_ = durability;
  const bool synced = durability == Durability::kVolatile || fsync(fd_) == 0;
  const bool closed = close(fd_) == 0;
  fd_ = -1;
  finished_ = true;
  if (!synced || !closed) Discard();
  return synced && closed;
}

bool AtomicFile::Commit() {
  if (!finished_) return false;
  const int folder = DescriptorOf(target_.GetDirectory());
  if (renameat(folder, temporary_.c_str(), folder, target_.GetName().c_str()) != 0) {
    Discard();
    return false;
  }
  finished_ = false;
  // The rename lasts through a power cut only once the directory is on the disk.
  return durability_ == Durability::kVolatile || fsync(folder) == 0;
}

}  // namespace platform
