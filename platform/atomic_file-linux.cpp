#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "atomic_file.h"
#include "directory_fd-posix.h"
#include "file_owner-posix.h"
#include "network_file_system-linux.h"
#include "unique_fd-posix.h"

namespace platform {

namespace {

// What a replacement takes over: from the file it replaces, open for writing,
// the owner, group, permission bits and attributes; for a new file, the owner
// and group of the directory it is made in, and the mode that the umask leaves
// of 0666, as fopen gives it.
struct Inherited {
  struct stat status;
  UniqueFd replaced;
};

// Whether the file that target ends at may be replaced: missing, or a regular
// file with a write permission bit that the run may write. Anything else, such
// as a device, is refused without being opened. Opening for writing without
// O_TRUNC asks the permissions and leaves the file as it is; O_NONBLOCK keeps a
// FIFO put in its place meanwhile from holding the run. Where it may not,
// *failure says why.
bool MayReplace(const LinkEnd& target, Inherited* inherited, SystemError* failure) {
  const int folder = DescriptorOf(target.GetDirectory());
  const char* name = target.GetName().c_str();
  struct stat& status = inherited->status;
  if (fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT && fstat(folder, &status) == 0) return true;
    *failure = SystemError::Last();
    return false;
  }
  // Root may write a file without write bits; a run doesn't, so that a file
  // made read-only is kept whoever runs. The reason says which it was.
  if (!S_ISREG(status.st_mode) || (status.st_mode & 0222) == 0) {
    *failure = SystemError(S_ISDIR(status.st_mode) ? EISDIR : EACCES);
    return false;
  }
  inherited->replaced.Reset(
      openat(folder, name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  if (inherited->replaced.IsOpen()) return true;
  *failure = SystemError::Last();
  return false;
}

// Only the run's user may open the temporary file until its content is
// complete and it takes its final mode (see InheritAccess): whoever may open a file
// may lock it, and a reader could see a half-written one. Where it can't be
// made, *failure says why.
UniqueFd OpenTemporary(int directory, const std::string& name, SystemError* failure) {
  UniqueFd fd(openat(directory, name.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
  if (!fd.IsOpen()) *failure = SystemError::Last();
  return fd;
}

// Removes what holds the temporary file's name where it is a killed run's
// leftover, which no one holds a lock on, and leaves a file that is locked to
// the next name: a run never waits for a file that others may have opened.
// Runs on one project take turns, and on a local file system a run whose lock
// file was removed meanwhile keeps the next one out by the lock on the
// directory; whoever else locks the file is no run of the project. On a file
// system that other machines share, a lock costs a call to the server, and
// none is taken there. Where the name can't be freed, *failure says why.
bool RemoveUnusedTemporary(int directory, const std::string& name, SystemError* failure) {
  const UniqueFd fd(
      openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  // Gone meanwhile: the name may already be another run's again.
  if (!fd.IsOpen() && errno == ENOENT) return true;
  if (fd.IsOpen() && FileSystemOf(directory) == FileSystem::kLocal) {
    if (!Flock(fd.Get(), LOCK_EX | LOCK_NB)) {
      *failure = SystemError::Last();
      return false;
    }
    // Only the file that was found unlocked is removed.
    struct stat found;
    struct stat named;
    if (fstat(fd.Get(), &found) == 0 &&
        (fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
         named.st_dev != found.st_dev || named.st_ino != found.st_ino)) {
      return true;
    }
  }
  // The reason is taken here: closing fd on the way out may change errno.
  if (unlinkat(directory, name.c_str(), 0) == 0 || errno == ENOENT) return true;
  *failure = SystemError::Last();
  return false;
}

// Locks the new temporary file open as fd for as long as it is written, in
// *lock: a descriptor of its own, as the file is closed when it is finished.
// Returns false where another run took it for a leftover first, and has
// removed it or is about to.
bool LockTemporary(int directory, const std::string& name, int fd, UniqueFd* lock) {
  lock->Reset();
  if (FileSystemOf(directory) != FileSystem::kLocal) return true;
  struct stat created;
  struct stat named;
  if (!Flock(fd, LOCK_EX | LOCK_NB) || fstat(fd, &created) != 0 ||
      fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      named.st_dev != created.st_dev || named.st_ino != created.st_ino) {
    return false;
  }
  lock->Reset(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  return true;
}

// Makes the temporary file anew under the first of its names that is free or
// holds a killed run's leftover, which is removed first; never through a link
// in its place. Sets *name to the name it took, and *lock to the descriptor
// that holds its lock. Where none can be made, *failure says why.
UniqueFd CreateTemporary(int directory, const std::string& temporaryName, std::string* name,
                         UniqueFd* lock, SystemError* failure) {
  for (int number = 0; number < kTemporaryNames; ++number) {
    *name = TemporaryName(temporaryName, number);
    for (int attempt = 0; attempt < kTemporaryNames; ++attempt) {
      UniqueFd fd = OpenTemporary(directory, *name, failure);
      if (fd.IsOpen()) {
        if (LockTemporary(directory, *name, fd.Get(), lock)) return fd;
        // Another run took it for a leftover: the name is as good as taken.
        *failure = SystemError(EEXIST);
        continue;
      }
      if (!failure->Is(EEXIST)) return fd;
      // What can't be removed, such as a directory, leaves the name to the next.
      if (!RemoveUnusedTemporary(directory, *name, failure)) break;
    }
  }
  return UniqueFd();
}

// The attributes a replacement takes over: the access control list, which
// the permission bits alone don't carry, and the users' own attributes.
// Security and trusted attributes belong to the system, not to the file's users.
bool IsKept(const char* name) {
  return std::strcmp(name, "system.posix_acl_access") == 0 || std::strncmp(name, "user.", 5) == 0;
}

// The value of an attribute, or false when it went meanwhile or can't be read.
bool ReadAttribute(int fd, const char* name, std::string* value) {
  const ssize_t size = fgetxattr(fd, name, nullptr, 0);
  if (size < 0) return false;
  value->resize(static_cast<size_t>(size));
  const ssize_t got = fgetxattr(fd, name, value->data(), value->size());
  if (got < 0) return false;
  value->resize(static_cast<size_t>(got));
  return true;
}

// Copies the access control list and the user.* attributes of the file open
// as source to the file open as target, as far as the run may set them.
void CopyAccessAndUserAttributes(int source, int target) {
  // Most files have no attributes: one call finds that out.
  const ssize_t size = flistxattr(source, nullptr, 0);
  if (size <= 0) return;
  std::string names(static_cast<size_t>(size), '\0');
  const ssize_t listed = flistxattr(source, names.data(), names.size());
  if (listed <= 0) return;
  names.resize(static_cast<size_t>(listed));
  std::string value;
  for (size_t at = 0; at < names.size(); at += std::strlen(&names[at]) + 1) {
    const char* name = &names[at];
    // What the run's user may not set, or the file system can't hold, stays
    // behind; the replacement still keeps the file's permission bits.
    if (IsKept(name) && ReadAttribute(source, name, &value)) {
      fsetxattr(target, name, value.data(), value.size(), 0);
    }
  }
}

// Hands the new file the owner and group of the file it replaces, or of the
// directory it is made in, as soon as it is made.
void InheritOwner(int fd, const Inherited& inherited) {
  const uid_t owner = inherited.status.st_uid;
  const gid_t group = inherited.status.st_gid;
  if (owner != geteuid() || group != getegid()) GiveFileTo(fd, owner, group);
}

// Hands the new file, once its content is complete, the permission bits and
// attributes that let others read it: those of the file it replaces, or those
// of a new file. After the owner: a change of owner may clear the set-user-ID
// bits. The access control list comes last, as it sets the group's bits anew.
void InheritAccess(int fd, const Inherited& inherited) {
  if (!inherited.replaced.IsOpen()) {
    // The umask can only be read by setting it; a new file is made once.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    return;
  }
  fchmod(fd, inherited.status.st_mode & 07777);
  CopyAccessAndUserAttributes(inherited.replaced.Get(), fd);
}

}  // namespace

// The temporary file while it is written, and what the run knows of it until
// it is committed or discarded.
struct AtomicFile::Temporary {
  UniqueFd fd;
  // A descriptor of the temporary file that holds a lock on it until the
  // replacement is committed or discarded, so that another run sees that it
  // is no leftover of a killed run to be removed.
  UniqueFd lock;
  // What it takes over from the file it replaces once its content is complete.
  Inherited inherited;
  // The temporary file's identity. Only the run's own temporary file is
  // removed or put in place: a run whose lock file was removed meanwhile may
  // find another run's under the same name.
  dev_t device = 0;
  ino_t inode = 0;
};

AtomicFile::AtomicFile(const Directory& directory, const std::string& name,
                       const char* temporaryName, const char* /*mode*/)
    : target_(FollowLinks(directory, name)), temporary_(std::make_unique<Temporary>()) {
  Inherited& inherited = temporary_->inherited;
  if (target_.GetOutcome() != LinkEnd::Outcome::kFollowed) {
    // A link that the run may not follow is refused as the system refuses access.
    failure_ = target_.GetOutcome() == LinkEnd::Outcome::kRefused ? SystemError(EACCES)
                                                                  : target_.GetFailure();
    return;
  }
  if (!MayReplace(target_, &inherited, &failure_)) return;
  UniqueFd fd = CreateTemporary(DescriptorOf(target_.GetDirectory()), temporaryName,
                                &temporaryName_, &temporary_->lock, &failure_);
  struct stat created;
  if (fd.IsOpen() && fstat(fd.Get(), &created) != 0) {
    failure_ = SystemError::Last();
    fd.Reset();
    temporary_->lock.Reset();
  }
  if (!fd.IsOpen()) return;
  temporary_->fd = std::move(fd);
  temporary_->device = created.st_dev;
  temporary_->inode = created.st_ino;
  InheritOwner(temporary_->fd.Get(), inherited);
}

AtomicFile::~AtomicFile() { Discard(); }

bool AtomicFile::IsOpen() const { return temporary_->fd.IsOpen(); }

bool AtomicFile::IsOwnTemporary() const {
  struct stat named;
  return fstatat(DescriptorOf(target_.GetDirectory()), temporaryName_.c_str(), &named,
                 AT_SYMLINK_NOFOLLOW) == 0 &&
         named.st_dev == temporary_->device && named.st_ino == temporary_->inode;
}

void AtomicFile::Discard() {
  const bool written = temporary_->fd.IsOpen();
  temporary_->fd.Reset();
  if ((written || finished_) && IsOwnTemporary()) {
    unlinkat(DescriptorOf(target_.GetDirectory()), temporaryName_.c_str(), 0);
  }
  finished_ = false;
  temporary_->lock.Reset();
}

bool AtomicFile::Write(const void* data, std::size_t size) {
  if (!IsOpen()) return false;
  if (!WriteAll(temporary_->fd.Get(), static_cast<const char*>(data), size)) {
    failure_ = SystemError::Last();
    return false;
  }
  content_.append(static_cast<const char*>(data), size);
  return true;
}

bool AtomicFile::TargetHoldsContent() const {
  const UniqueFd file(openat(DescriptorOf(target_.GetDirectory()), target_.GetName().c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.IsOpen()) return false;
  const int fd = file.Get();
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
  return same && held.compare(0, length, content_) == 0 && length == content_.size();
}

bool AtomicFile::SyncAndClose() {
  InheritAccess(temporary_->fd.Get(), temporary_->inherited);
  temporary_->inherited.replaced.Reset();
  const bool synced = durability_ == Durability::kVolatile || fsync(temporary_->fd.Get()) == 0;
  if (!synced) failure_ = SystemError::Last();
  const bool closed = temporary_->fd.Close();
  if (synced && !closed) failure_ = SystemError::Last();
  return synced && closed;
}

bool AtomicFile::Commit() {
  if (unchanged_) return true;
  if (!finished_) return false;
  const int folder = DescriptorOf(target_.GetDirectory());
  // The file takes the time of its commit rather than that of its writing, so
  // that a file committed after another is never older than it, whatever the
  // clock's tick: a build that compares the header with the record it was
  // stamped from would otherwise take a record written after the header for a
  // change. A time that can't be set leaves the time of writing.
  utimensat(folder, temporaryName_.c_str(), nullptr, 0);
  const auto rename = [&] {
    return renameat(folder, temporaryName_.c_str(), folder, target_.GetName().c_str()) == 0
               ? SystemError()
               : SystemError::Last();
  };
  // SMB refuses to rename over a file that another machine holds open, such as
  // a compiler reading the header; such a holder lets go soon.
  if (!IsOwnTemporary()) {
    failure_ = SystemError(ENOENT);
    finished_ = false;
    return false;
  }
  const SystemError renameFailure = FileSystemOf(folder) != FileSystem::kLocal
                                        ? RetryWhileHeldElsewhere(rename, std::chrono::seconds(10))
                                        : rename();
  if (renameFailure.IsFailure()) {
    failure_ = renameFailure;
    Discard();
    return false;
  }
  finished_ = false;
  // The rename lasts through a power cut only once the directory is on the disk.
  if (durability_ == Durability::kVolatile || fsync(folder) == 0) return true;
  failure_ = SystemError::Last();
  return false;
}

}  // namespace platform
