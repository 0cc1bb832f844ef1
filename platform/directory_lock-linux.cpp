#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "directory_fd-posix.h"
#include "directory_lock.h"
#include "file_link.h"
#include "file_owner-posix.h"
#include "machine_turn-linux.h"
#include "network_file_system-linux.h"
#include "unique_fd-posix.h"

namespace platform {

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

// Whoever can open a lock file can lock it and hold up every run, so only
// those who may write the project may read it: the directory's owner, and its
// group where the directory lets the group write.
mode_t LockFileMode(int folder) {
  struct stat status;
  return fstat(folder, &status) == 0 && (status.st_mode & S_IWGRP) != 0 ? 0660 : 0600;
}

// Takes from a lock file that an earlier version made readable to everyone
// what mode doesn't give. Only its owner or root may; anyone else leaves it.
void NarrowLockFileMode(int fd, mode_t mode) {
  struct stat status;
  if (fstat(fd, &status) == 0 && (status.st_mode & 0777 & ~mode) != 0) {
    [[maybe_unused]] const int narrowed = fchmod(fd, status.st_mode & 07777 & (mode | ~0777u));
  }
}

// How long a run waits for a lock before it says so.
const unsigned kQuietWaitSeconds = 5;

// The lock that a run waits for: how messages name it, and its identity.
struct LockWait {
  std::string path;
  dev_t device;
  ino_t inode;
};

// Which process holds the lock file, where the system tells: on Linux,
// /proc/locks names the process that took each lock, with the file's device
// and inode number. Empty where none can be told.
std::string DescribeHolder(const LockWait& wait) {
  std::ifstream locks("/proc/locks");
  char file[64];
  std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(wait.device), minor(wait.device),
                static_cast<unsigned long long>(wait.inode));
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number;
    std::string kind;
    std::string advice;
    std::string access;
    std::string pid;
    std::string identity;
    // Lines of processes that wait for a lock show "->" after the number.
    if (!(fields >> number >> kind >> advice >> access >> pid >> identity) || kind == "->" ||
        identity != file || pid == std::to_string(getpid())) {
      continue;
    }
    std::ifstream command("/proc/" + pid + "/comm");
    std::string name;
    std::getline(command, name);
    return ", held by process " + pid + (name.empty() ? "" : " (" + name + ")");
  }
  return "";
}

// Says once in a run, on stderr, which lock it has waited for so long.
void SayWaiting(const LockWait& wait) {
  static bool said = false;
  if (said) return;
  said = true;
  std::fprintf(stderr, "kestrova: waited %u s for the lock on %s%s; still waiting\n",
               kQuietWaitSeconds, wait.path.c_str(), DescribeHolder(wait).c_str());
}

volatile std::sig_atomic_t waitedLong = 0;
void NoteLongWait(int /*signal*/) { waitedLong = 1; }

// Waits for the lock of operation as Flock does, and says so once it has
// waited kQuietWaitSeconds: an alarm interrupts the wait to say it.
bool FlockSayingLongWaits(int fd, int operation, const LockWait& wait) {
  if (Flock(fd, operation | LOCK_NB)) return true;
  if (errno != EWOULDBLOCK) return Flock(fd, operation);
  struct sigaction notice = {};
  notice.sa_handler = NoteLongWait;
  sigemptyset(&notice.sa_mask);
  struct sigaction earlier;
  sigaction(SIGALRM, &notice, &earlier);
  waitedLong = 0;
  alarm(kQuietWaitSeconds);
  int result;
  while ((result = flock(fd, operation)) != 0 && errno == EINTR) {
    if (waitedLong != 0) SayWaiting(wait);
  }
  const int error = errno;
  alarm(0);
  sigaction(SIGALRM, &earlier, nullptr);
  errno = error;
  return result == 0;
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
    const mode_t mode = LockFileMode(folder);
    // O_NOFOLLOW: a link that appeared since it was looked for is looked at anew.
    UniqueFd fd(openat(folder, name, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
    if (fd.IsOpen()) {
      NarrowLockFileMode(fd.Get(), mode);
      return fd;
    }
    if (errno != ENOENT && errno != ELOOP) break;
    fd.Reset(openat(folder, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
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
bool TakeLock(int fd, const LockWait& wait, int operation, std::vector<std::intptr_t>* turns) {
  const FileSystem system = lockFileSystemInTests.value_or(FileSystemOf(fd));
  if (system == FileSystem::kLocal) return FlockSayingLongWaits(fd, operation, wait);
  const auto start = std::chrono::steady_clock::now();
  UniqueFd turn = WaitForTurn(MachineQueueFolder(), wait.device, wait.inode);
  const int turnFd = turn.Get();
  if (turn.IsOpen()) turns->push_back(turn.Release());
  if (system == FileSystem::kSmb) return FlockSayingLongWaits(fd, operation, wait);
  const bool taken = RetryWhileHeldElsewhere([&] {
    if (Flock(fd, operation | LOCK_NB)) return true;
    // With this machine's runs queued, the holder is most likely another machine.
    if (turnFd >= 0 && IsHeldElsewhere(errno)) NoteOtherMachine(turnFd);
    if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(kQuietWaitSeconds)) {
      SayWaiting(wait);
    }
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
                    : TakeLock(file.fd.Get(),
                               {directories.begin()[file.directory]->PathOf(kFileName), file.device,
                                file.inode},
                               LOCK_EX, &turns_))) {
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
    if (!fd.IsOpen() ||
        !TakeLock(fd.Get(),
                  {directory.PathOf(DirectoryLock::kFileName), status.st_dev, status.st_ino},
                  LOCK_SH, &turns_)) {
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
