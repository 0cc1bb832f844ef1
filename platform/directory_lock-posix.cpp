#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <vector>

#include "directory_fd-posix.h"
#include "directory_lock.h"
#include "file_link.h"
#include "file_owner-posix.h"
#include "machine_turn-posix.h"
#include "network_file_system-posix.h"
#include "unique_fd-posix.h"

namespace platform {

const char DirectoryLock::kFileName[] = "kestrova.lock";

namespace {

// How often a lock file is looked for again when it is made or linked anew
// between the look and the open: another run made it, or someone is switching
// it; either way the run ends soon rather than spin.
const int kOpenAttempts = 10;

// One lock file, opened but not yet locked, and the first directory that leads to it.
struct LockFile {
  dev_t device;
  ino_t inode;
  // When the file last changed: with its inode number, what a mount that shows
  // a local directory under a device of its own (a lock-forwarding FUSE or an
  // NFS mount of it) still tells of the file.
  struct timespec changed;
  std::size_t directory;
  UniqueFd fd;
};

bool IsSameFile(const LockFile& a, const LockFile& b) {
  return a.device == b.device && a.inode == b.inode;
}

bool MayBeSameFile(const LockFile& a, const LockFile& b) {
  return a.inode == b.inode && a.changed.tv_sec == b.changed.tv_sec &&
         a.changed.tv_nsec == b.changed.tv_nsec;
}

// Opens the lock file where its links end, creating it when missing. Read and
// write access, since NFS carries flock as a POSIX lock, which needs a
// descriptor open for writing.
UniqueFd OpenLockFile(const Directory& directory, DirectoryLock::Failure* failure) {
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    const LinkEnd end = FollowLinks(directory, DirectoryLock::kFileName);
    if (end.GetOutcome() == LinkEnd::Outcome::kRefused) {
      failure->refused_link = end.GetRefusedLink();
      return UniqueFd();
    }
    if (end.GetOutcome() == LinkEnd::Outcome::kBroken) {
      failure->reason = end.GetFailure().Describe();
      return UniqueFd();
    }
    const int folder = DescriptorOf(end.GetDirectory());
    const char* name = end.GetName().c_str();
    // O_NOFOLLOW: a link that appeared since it was looked for is looked at anew.
    UniqueFd fd(openat(folder, name, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
    if (fd.IsOpen()) return fd;
    if (errno != ENOENT && errno != ELOOP) break;
    fd.Reset(openat(folder, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (fd.IsOpen()) {
      GiveFileToDirectoryOwner(fd.Get(), folder);
      return fd;
    }
    if (errno != EEXIST) break;
  }
  failure->reason = std::strerror(errno);
  return UniqueFd();
}

// Takes the lock of operation, LOCK_EX or LOCK_SH, on the open lock file with
// this device and inode number. The kernel wakes a run that waits for a lock on
// a local file system as soon as it is free. On a file system that other
// machines share, a run first waits for its machine's turn, kept in turns until
// the lock is let go. Over SMB the server then holds the request until the lock
// is free, and grants the waiting requests in turn. Over NFS the kernel asks
// the server again only after a growing while, up to thirty seconds, so that a
// waiting run would sleep while other machines take the lock again and again;
// there a run asks again itself, soon and often. A file system that refuses to
// be asked without waiting is waited on.
bool TakeLock(int fd, dev_t device, ino_t inode, int operation, std::vector<std::intptr_t>* turns) {
  const FileSystem system = FileSystemOf(fd);
  if (system == FileSystem::kLocal) return Flock(fd, operation);
  UniqueFd turn = WaitForTurn(MachineQueueFolder(), device, inode);
  const int turnFd = turn.Get();
  if (turn.IsOpen()) turns->push_back(turn.Release());
  if (system == FileSystem::kSmb) return Flock(fd, operation);
  const bool taken = RetryWhileHeldElsewhere([&] {
    if (Flock(fd, operation | LOCK_NB)) return true;
    // With this machine's runs queued, the holder is most likely another machine.
    if (turnFd >= 0 && IsHeldElsewhere(errno)) NoteOtherMachine(turnFd);
    return false;
  });
  return taken || (errno == EINVAL && Flock(fd, operation));
}

// Ends the turns, after the locks are let go.
void EndTurns(std::vector<std::intptr_t>* turns) {
  for (const std::intptr_t turn : *turns) EndTurn(UniqueFd(static_cast<int>(turn)));
  turns->clear();
}

// Whether the lock file's name in directory still leads to the file open as fd.
bool IsNamedBy(const Directory& directory, int fd) {
  const LinkEnd end = FollowLinks(directory, DirectoryLock::kFileName);
  struct stat held;
  struct stat named;
  return end.GetOutcome() == LinkEnd::Outcome::kFollowed && fstat(fd, &held) == 0 &&
         fstatat(DescriptorOf(end.GetDirectory()), end.GetName().c_str(), &named,
                 AT_SYMLINK_NOFOLLOW) == 0 &&
         named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

// How often a run locks again where the lock files it locked were removed or
// replaced meanwhile. Each round takes a moment, and only a name that is
// removed again and again, or a file system whose names never show the file
// that they open, keeps it from ending sooner.
const int kNamingRounds = 100;

// Only tries the lock: fails at once, with errno EWOULDBLOCK, where another holds it.
bool TryLock(int fd) {
  const bool locked = Flock(fd, LOCK_EX | LOCK_NB);
  if (!locked && IsHeldElsewhere(errno)) errno = EWOULDBLOCK;
  return locked;
}

}  // namespace

DirectoryLock::DirectoryLock(std::initializer_list<const Directory*> directories) {
  for (int round = 1; TakeAll(directories); ++round) {
    const auto unnamed = std::find_if(held_.begin(), held_.end(), [](const HeldFile& file) {
      return !IsNamedBy(*file.directory, static_cast<int>(file.handle));
    });
    if (unnamed == held_.end()) return;
    const std::size_t index = unnamed->index;
    Release();
    if (round == kNamingRounds) {
      failure_ = Failure{index, "it was removed or replaced each time it was locked", ""};
      return;
    }
  }
}

bool DirectoryLock::IsStillNamed() const {
  return std::all_of(held_.begin(), held_.end(), [](const HeldFile& file) {
    return IsNamedBy(*file.directory, static_cast<int>(file.handle));
  });
}

bool DirectoryLock::TakeAll(std::initializer_list<const Directory*> directories) {
  std::vector<LockFile> files;
  for (const auto* directory = directories.begin(); directory != directories.end(); ++directory) {
    // A directory given twice needs no second look at its lock file.
    if (std::find(directories.begin(), directory, *directory) != directory) continue;
    const auto index = static_cast<std::size_t>(directory - directories.begin());
    Failure failure{index, "", ""};
    UniqueFd fd = OpenLockFile(**directory, &failure);
    struct stat status;
    if (fd.IsOpen() && fstat(fd.Get(), &status) != 0) {
      failure.reason = std::strerror(errno);
      fd.Reset();
    }
    if (!fd.IsOpen()) {
      failure_ = std::move(failure);
      return false;
    }
    files.push_back({status.st_dev, status.st_ino, status.st_ctim, index, std::move(fd)});
  }
  const auto identity = [](const LockFile& file) {
    return std::tie(file.device, file.inode, file.directory);
  };
  std::sort(files.begin(), files.end(),
            [&](const LockFile& a, const LockFile& b) { return identity(a) < identity(b); });
  std::vector<const LockFile*> locked;
  for (std::size_t i = 0; i < files.size(); ++i) {
    LockFile& file = files[i];
    if (i > 0 && IsSameFile(file, files[i - 1])) continue;
    // A file that may be one this run holds, seen through another mount, is
    // only tried: were it that file, waiting for it would wait for ever.
    const bool mayBeHeld = std::any_of(locked.begin(), locked.end(), [&](const LockFile* held) {
      return MayBeSameFile(*held, file);
    });
    if (!(mayBeHeld ? TryLock(file.fd.Get())
                    : TakeLock(file.fd.Get(), file.device, file.inode, LOCK_EX, &turns_))) {
      if (mayBeHeld && errno == EWOULDBLOCK) continue;
      failure_ = Failure{file.directory, std::strerror(errno), ""};
      Release();
      return false;
    }
    locked.push_back(&file);
    held_.push_back({file.fd.Release(), directories.begin()[file.directory], file.directory});
  }
  return true;
}

DirectoryLock::~DirectoryLock() { Release(); }

// Opens the lock file where its links end, as a run that writes would, but
// only where it is there and a regular file.
UniqueFd OpenExistingLockFile(const Directory& directory, struct stat* status) {
  const LinkEnd end = FollowLinks(directory, DirectoryLock::kFileName);
  if (end.GetOutcome() != LinkEnd::Outcome::kFollowed) return UniqueFd();
  // O_NONBLOCK: a FIFO in the lock file's place doesn't hold the reader.
  UniqueFd fd(openat(DescriptorOf(end.GetDirectory()), end.GetName().c_str(),
                     O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.IsOpen() && (fstat(fd.Get(), status) != 0 || !S_ISREG(status->st_mode))) fd.Reset();
  return fd;
}

ReadingLock::ReadingLock(const Directory& directory) {
  for (int round = 0; round < kNamingRounds; ++round) {
    struct stat status;
    UniqueFd fd = OpenExistingLockFile(directory, &status);
    if (!fd.IsOpen() || !TakeLock(fd.Get(), status.st_dev, status.st_ino, LOCK_SH, &turns_)) {
      break;
    }
    if (IsNamedBy(directory, fd.Get())) {
      handle_ = fd.Release();
      return;
    }
    fd.Reset();
    EndTurns(&turns_);
  }
  EndTurns(&turns_);
}

ReadingLock::~ReadingLock() {
  if (handle_ != kNoHandle) close(static_cast<int>(handle_));
  EndTurns(&turns_);
}

void DirectoryLock::Release() {
  // Closing a descriptor releases its lock, as the end of the process does.
  for (const HeldFile& file : held_) close(static_cast<int>(file.handle));
  held_.clear();
  EndTurns(&turns_);
}

}  // namespace platform
