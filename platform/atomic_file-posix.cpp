#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <utility>

#include "atomic_file.h"
#include "file_owner-posix.h"

namespace platform {

namespace {

// As many links as the system itself follows in one path.
const int kMaxLinks = 40;

// What a replacement takes over from the file it replaces, or for a new file
// from the directory it is made in: the owner, and the permission bits.
struct Inherited {
  bool exists;
  struct stat status;
};

std::string ReadLink(int directory, const std::string& name) {
  std::string target(PATH_MAX, '\0');
  const ssize_t length = readlinkat(directory, name.c_str(), target.data(), target.size());
  target.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return target;
}

// Follows name through symbolic links to the file they end at: sets *directory
// to the one that holds it, *name to its name there and *found to what is
// there. A directory that this opens is closed by the caller.
bool FollowLinks(int* directory, std::string* name, bool* ownsDirectory, Inherited* found) {
  for (int links = 0; links < kMaxLinks; ++links) {
    struct stat& status = found->status;
    found->exists = fstatat(*directory, name->c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    // A link to a missing file makes that file.
    if (!found->exists) return errno == ENOENT;
    if (!S_ISLNK(status.st_mode)) return true;
    const std::string target = ReadLink(*directory, *name);
    const size_t slash = target.rfind('/');
    if (target.empty() || slash + 1 == target.size()) return false;
    *name = target.substr(slash + 1);
    if (slash == std::string::npos) continue;
    const std::string folder = slash == 0 ? "/" : target.substr(0, slash);
    const int next = openat(*directory, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) return false;
    if (*ownsDirectory) close(*directory);
    *directory = next;
    *ownsDirectory = true;
  }
  return false;
}

// Whether the file that FollowLinks found may be replaced: missing, and then a
// new file takes the directory's owner, or a regular file that the run may
// write. Anything else, such as a device, is refused without being opened.
// Opening for writing without O_TRUNC asks the permissions and leaves the file
// as it is; O_NONBLOCK keeps a FIFO put in its place meanwhile from holding the run.
bool MayReplace(int directory, const std::string& name, Inherited* inherited) {
  if (!inherited->exists) return fstat(directory, &inherited->status) == 0;
  if (!S_ISREG(inherited->status.st_mode)) return false;
  const int fd = openat(directory, name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

int OpenTemporary(int directory, const std::string& name) {
  // A new file gets what the umask leaves of 0666, as fopen gives it.
  return openat(directory, name.c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
}

// Makes the temporary file anew, never through a link in its place: a file of
// its name can only be a killed run's leftover, and is removed first.
int CreateTemporary(int directory, const std::string& name, const Inherited& inherited) {
  int fd = OpenTemporary(directory, name);
  if (fd < 0 && errno == EEXIST && unlinkat(directory, name.c_str(), 0) == 0) {
    fd = OpenTemporary(directory, name);
  }
  if (fd < 0) return fd;
  const uid_t owner = inherited.status.st_uid;
  const gid_t group = inherited.status.st_gid;
  if (owner != geteuid() || group != getegid()) GiveFileTo(fd, owner, group);
  // After the owner: a change of owner may clear the set-user-ID bits.
  if (inherited.exists) fchmod(fd, inherited.status.st_mode & 07777);
  return fd;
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

AtomicFile::AtomicFile(const Directory& directory, std::string name, const char* temporaryName,
                       const char* /*mode*/)
    : target_(std::move(name)), temporary_(temporaryName) {
  int folder = static_cast<int>(directory.GetHandle());
  Inherited inherited;
  const bool followed = FollowLinks(&folder, &target_, &ownsDirectory_, &inherited);
  directory_ = folder;
  if (!followed || !MayReplace(folder, target_, &inherited)) return;
  fd_ = CreateTemporary(folder, temporary_, inherited);
}

AtomicFile::~AtomicFile() {
  Discard();
  if (ownsDirectory_) close(static_cast<int>(directory_));
}

void AtomicFile::Discard() {
  if (fd_ >= 0) close(fd_);
  if (fd_ >= 0 || finished_) unlinkat(static_cast<int>(directory_), temporary_.c_str(), 0);
  fd_ = -1;
  finished_ = false;
}

bool AtomicFile::Write(const void* data, std::size_t size) {
  if (!IsOpen() || !WriteAll(fd_, static_cast<const char*>(data), size)) return false;
  content_.append(static_cast<const char*>(data), size);
  return true;
}

bool AtomicFile::TargetHoldsContent() const {
  const int fd = openat(static_cast<int>(directory_), target_.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status;
  bool same = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
              static_cast<std::size_t>(status.st_size) == content_.size();
  // One byte more than expected tells a file that grew meanwhile.
  std::string held(content_.size() + 1, '\0');
  std::size_t length = 0;
  while (same && length < held.size()) {
    const ssize_t got = read(fd, held.data() + length, held.size() - length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    length += static_cast<std::size_t>(got);
  }
  close(fd);
  return same && held.compare(0, length, content_) == 0 && length == content_.size();
}

bool AtomicFile::Finish(Durability durability) {
  if (!IsOpen()) return false;
  if (TargetHoldsContent()) {
    Discard();
    unchanged_ = true;
    return true;
  }
  durability_ = durability;
  const bool synced = durability == Durability::kVolatile || fsync(fd_) == 0;
  const bool closed = close(fd_) == 0;
  fd_ = -1;
  finished_ = true;
  if (!synced || !closed) Discard();
  return synced && closed;
}

bool AtomicFile::Commit() {
  if (unchanged_) return true;
  if (!finished_) return false;
  const int folder = static_cast<int>(directory_);
  if (renameat(folder, temporary_.c_str(), folder, target_.c_str()) != 0) {
    Discard();
    return false;
  }
  finished_ = false;
  // The rename lasts through a power cut only once the directory is on the disk.
  return durability_ == Durability::kVolatile || fsync(folder) == 0;
}

}  // namespace platform
