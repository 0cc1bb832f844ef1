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
#include <initializer_list>
#include <memory>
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

// Whether the lock file, with status, in the directory, with folder, belongs
// to a user whose lock file no run takes: one other than the run's own and
// the directory's owner, in a group other than the directory's where that
// group may write it. In a directory that everyone may write, such as /tmp,
// anyone may make the lock file, and one who can't stamp the project could
// hold up its runs by it for good.
bool IsForeignLockFile(const struct stat& status, const struct stat& folder) {
  return status.st_uid != folder.st_uid && status.st_uid != RunningUser() &&
         !(status.st_gid == folder.st_gid && (folder.st_mode & S_IWGRP) != 0);
}

// As IsForeignLockFile, for a lock file in the open directory folder. The
// run's own file, as it mostly is, needs no look at its directory.
bool IsForeignIn(int folder, const struct stat& status) {
  if (status.st_uid == RunningUser()) return false;
  struct stat folderStatus;
  return fstat(folder, &folderStatus) == 0 && IsForeignLockFile(status, folderStatus);
}

// Refuses a foreign lock file, with status, at once, naming its owner.
bool RefuseForeign(int folder, const struct stat& status, DirectoryLock::Failure* failure) {
  if (!IsForeignIn(folder, status)) return false;
  failure->foreign_owner = status.st_uid;
  return true;
}

// Refuses a lock file that the run may not open, failed, at once where it is
// foreign, naming its owner; status becomes the file's.
bool RefuseForeignUnopened(int folder, const char* name, const SystemError& failed,
                           struct stat* status, DirectoryLock::Failure* failure) {
  return failed.Is(EACCES) && fstatat(folder, name, status, AT_SYMLINK_NOFOLLOW) == 0 &&
         RefuseForeign(folder, *status, failure);
}

// Takes from a lock file that an earlier version made readable to everyone
// what the mode of its directory folder doesn't give; status is the file's, and
// is taken again where it changed. Only its owner or root may; anyone else
// leaves it. A file that only its owner may use, as it mostly is, needs no
// look at its directory.
void NarrowLockFileMode(int fd, int folder, struct stat* status) {
  if ((status->st_mode & 0777 & ~0600u) == 0) return;
  const mode_t mode = LockFileMode(folder);
  if ((status->st_mode & 0777 & ~mode) != 0 &&
      fchmod(fd, status->st_mode & 07777 & (mode | ~0777u)) == 0) {
    fstat(fd, status);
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

// The text of a small file of /proc, or nothing where it can't be read. Read
// with the system's calls, as the tool carries no streams: they would cost
// every run their size and their start-up.
std::string ReadProcFile(const std::string& path) {
  std::string text;
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.IsOpen()) return text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd.Get(), buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// The fields of a line, between its blanks.
std::vector<std::string> FieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t end = 0;
  for (std::size_t start; (start = line.find_first_not_of(" \t", end)) != std::string::npos;) {
    end = line.find_first_of(" \t", start);
    fields.push_back(line.substr(start, end - start));
  }
  return fields;
}

// Which process holds the lock file, where the system tells: on Linux,
// /proc/locks names the process that took each lock, with the file's device
// and inode number. Empty where none can be told. Read only for the notice of
// a long wait, never by a run that takes its lock at once.
std::string DescribeHolder(const LockWait& wait) {
  char file[64];
  std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(wait.device), minor(wait.device),
                static_cast<unsigned long long>(wait.inode));
  const std::string ownPid = std::to_string(getpid());
  const std::string locks = ReadProcFile("/proc/locks");
  for (std::size_t at = 0; at < locks.size();) {
    std::size_t end = locks.find('\n', at);
    if (end == std::string::npos) end = locks.size();
    const std::vector<std::string> fields = FieldsOf(locks.substr(at, end - at));
    at = end + 1;
    // Lines of processes that wait for a lock show "->" after the number.
    if (fields.size() < 6 || fields[1] == "->" || fields[5] != file || fields[4] == ownPid) {
      continue;
    }
    const std::string& pid = fields[4];
    std::string name = ReadProcFile("/proc/" + pid + "/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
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

// The failure of the call just made, or none where it succeeded.
SystemError FailureOf(bool succeeded) { return succeeded ? SystemError() : SystemError::Last(); }

// Waits for the lock of operation as Flock does, and says so once it has
// waited kQuietWaitSeconds: an alarm interrupts the wait to say it. Returns
// the failure of the lock, none where it was taken.
SystemError FlockSayingLongWaits(int fd, int operation, const LockWait& wait) {
  if (Flock(fd, operation | LOCK_NB)) return SystemError();
  if (!SystemError::Last().Is(EWOULDBLOCK)) return FailureOf(Flock(fd, operation));
  struct sigaction notice = {};
  notice.sa_handler = NoteLongWait;
  sigemptyset(&notice.sa_mask);
  struct sigaction earlier;
  sigaction(SIGALRM, &notice, &earlier);
  waitedLong = 0;
  alarm(kQuietWaitSeconds);
  SystemError failure;
  while (flock(fd, operation) != 0 && (failure = SystemError::Last()).Is(EINTR)) {
    failure = SystemError();
    if (waitedLong != 0) SayWaiting(wait);
  }
  alarm(0);
  sigaction(SIGALRM, &earlier, nullptr);
  return failure;
}

// Opens the lock file where its links end, creating it when missing, and sets
// *status to what fstat tells of it. Read and write access, since NFS carries
// flock as a POSIX lock, which needs a descriptor open for writing.
UniqueFd OpenLockFile(const Directory& directory, struct stat* status,
                      DirectoryLock::Failure* failure) {
  SystemError failed;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    const LinkEnd end = FollowLinks(directory, DirectoryLock::kFileName);
    if (end.GetOutcome() == LinkEnd::Outcome::kRefused) {
      failure->refused_link = end.GetRefusedLink();
      return UniqueFd();
    }
    if (end.GetOutcome() == LinkEnd::Outcome::kBroken) {
      failure->error = end.GetFailure();
      return UniqueFd();
    }
    const int folder = DescriptorOf(end.GetDirectory());
    const char* name = end.GetName().c_str();
    // O_NOFOLLOW: a link that appeared since it was looked for is looked at anew.
    UniqueFd fd(openat(folder, name, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
    if (fd.IsOpen()) {
      if (fstat(fd.Get(), status) != 0) {
        failed = SystemError::Last();
        break;
      }
      if (RefuseForeign(folder, *status, failure)) return UniqueFd();
      NarrowLockFileMode(fd.Get(), folder, status);
      return fd;
    }
    failed = SystemError::Last();
    if (RefuseForeignUnopened(folder, name, failed, status, failure)) return UniqueFd();
    if (!failed.Is(ENOENT) && !failed.Is(ELOOP)) break;
    fd.Reset(openat(folder, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    LockFileMode(folder)));
    if (fd.IsOpen()) {
      GiveFileToDirectoryOwner(fd.Get(), folder);
      if (fstat(fd.Get(), status) == 0) return fd;
      failed = SystemError::Last();
      break;
    }
    failed = SystemError::Last();
    if (!failed.Is(EEXIST)) break;
  }
  failure->error = failed;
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
SystemError TakeLock(int fd, const LockWait& wait, int operation, std::vector<UniqueFd>* turns) {
  const FileSystem system = lockFileSystemInTests.value_or(FileSystemOf(fd));
  if (system == FileSystem::kLocal) return FlockSayingLongWaits(fd, operation, wait);
  const auto start = std::chrono::steady_clock::now();
  UniqueFd turn = WaitForTurn(MachineQueueFolder(), wait.device, wait.inode);
  const int turnFd = turn.Get();
  if (turn.IsOpen()) turns->push_back(std::move(turn));
  if (system == FileSystem::kSmb) return FlockSayingLongWaits(fd, operation, wait);
  const SystemError failure = RetryWhileHeldElsewhere([&] {
    if (Flock(fd, operation | LOCK_NB)) return SystemError();
    const SystemError tried = SystemError::Last();
    // With this machine's runs queued, the holder is most likely another machine.
    if (turnFd >= 0 && IsHeldElsewhere(tried)) NoteOtherMachine(turnFd);
    if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(kQuietWaitSeconds)) {
      SayWaiting(wait);
    }
    return tried;
  });
  return failure.Is(EINVAL) ? FailureOf(Flock(fd, operation)) : failure;
}

// Ends the turns, after the locks are let go.
void EndTurns(std::vector<UniqueFd>* turns) {
  for (UniqueFd& turn : *turns) EndTurn(std::move(turn));
  turns->clear();
}

// Whether the lock file's name in directory still leads to the file with this
// device and inode number, the one that the run holds. A run asks before each
// of its files takes its place, so a name that is no link, as it mostly is, is
// looked at once; only a link is followed.
bool IsNamedBy(const Directory& directory, dev_t device, ino_t inode) {
  struct stat named;
  if (fstatat(DescriptorOf(directory), DirectoryLock::kFileName, &named, AT_SYMLINK_NOFOLLOW) !=
      0) {
    return false;
  }
  if (S_ISLNK(named.st_mode)) {
    const LinkEnd end = FollowLinks(directory, DirectoryLock::kFileName);
    if (end.GetOutcome() != LinkEnd::Outcome::kFollowed ||
        fstatat(DescriptorOf(end.GetDirectory()), end.GetName().c_str(), &named,
                AT_SYMLINK_NOFOLLOW) != 0) {
      return false;
    }
  }
  return named.st_dev == device && named.st_ino == inode;
}

// How often a run locks again where the lock files it locked were removed or
// replaced meanwhile. Each round takes a moment, and only a name that is
// removed again and again, or a file system whose names never show the file
// that they open, keeps it from ending sooner.
const int kNamingRounds = 100;

// Only tries the lock: fails at once, with EWOULDBLOCK, where another holds it.
SystemError TryLock(int fd) {
  const SystemError failure = FailureOf(Flock(fd, LOCK_EX | LOCK_NB));
  return IsHeldElsewhere(failure) ? SystemError(EWOULDBLOCK) : failure;
}

// A directory that a run locks as well as its lock file: open as fd, named
// path in messages.
struct LockedFolder {
  dev_t device;
  ino_t inode;
  int fd;
  std::string path;
};

// Locks each of the directories themselves, once each, in the order of their
// identities, as every run does; false, with *failure set, where one can't be
// locked. A removed lock file keeps no run out, and a run that still holds
// one may be between its last look at its name and the rename of the record:
// a lock on the directory can't be removed. Only lock files are locked where
// other machines share the directory: NFS carries flock as a POSIX lock, which
// a directory, never open for writing, can't take. A run takes these after its
// lock files, when no other run holds them but one whose lock file was
// removed; anyone who may read the directory may hold one too, and a run that
// waits for it says so after a while, naming the holder.
bool LockFolders(std::initializer_list<const Directory*> directories,
                 std::vector<LockedFolder>* locked, DirectoryLock::Failure* failure) {
  std::vector<LockedFolder> folders;
  for (const auto* directory = directories.begin(); directory != directories.end(); ++directory) {
    if (std::find(directories.begin(), directory, *directory) != directory) continue;
    const int fd = DescriptorOf(**directory);
    struct stat status;
    // One look at the file system's kind and one at the identity of each.
    if (lockFileSystemInTests.value_or(FileSystemOf(fd)) != FileSystem::kLocal) continue;
    if (fstat(fd, &status) != 0) {
      *failure = {(*directory)->GetPath(), SystemError::Last(), ""};
      return false;
    }
    folders.push_back({status.st_dev, status.st_ino, fd, (*directory)->GetPath()});
  }
  const auto identity = [](const LockedFolder& folder) {
    return std::tie(folder.device, folder.inode);
  };
  std::sort(folders.begin(), folders.end(), [&](const LockedFolder& a, const LockedFolder& b) {
    return identity(a) < identity(b);
  });
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const LockedFolder& folder = folders[i];
    // The same directory under two names is open twice: a second lock would
    // wait for the first for ever.
    if (i > 0 && identity(folder) == identity(folders[i - 1])) continue;
    const SystemError failed =
        FlockSayingLongWaits(folder.fd, LOCK_EX, {folder.path, folder.device, folder.inode});
    if (failed.IsFailure()) {
      *failure = {folder.path, failed, ""};
      return false;
    }
    locked->push_back(folder);
  }
  return true;
}

}  // namespace

struct DirectoryLock::Held {
  // One locked file and the first directory of the list that leads to it.
  struct File {
    UniqueFd fd;
    const Directory* directory;
    dev_t device;
    ino_t inode;
  };
  std::vector<File> files;
  // The directories locked themselves, unlocked before the files: the
  // directory's descriptor outlives the lock, so closing nothing lets it go.
  std::vector<LockedFolder> folders;
  // This machine's turns at lock files that other machines share, ended after
  // the locks are let go.
  std::vector<UniqueFd> turns;
};

struct ReadingLock::Held {
  UniqueFd fd;
  // As a DirectoryLock's.
  std::vector<UniqueFd> turns;
};

DirectoryLock::DirectoryLock(std::initializer_list<const Directory*> directories)
    : held_(std::make_unique<Held>()) {
  for (int round = 1; TakeAll(directories); ++round) {
    const std::vector<Held::File>& files = held_->files;
    const auto unnamed = std::find_if(files.begin(), files.end(), [](const Held::File& file) {
      return !IsNamedBy(*file.directory, file.device, file.inode);
    });
    if (unnamed == files.end()) return;
    std::string directory = unnamed->directory->GetPath();
    Release();
    if (round == kNamingRounds) {
      failure_ = Failure{std::move(directory), SystemError(), "", true};
      return;
    }
  }
}

bool DirectoryLock::IsStillNamed() const {
  return std::all_of(held_->files.begin(), held_->files.end(), [](const Held::File& file) {
    return IsNamedBy(*file.directory, file.device, file.inode);
  });
}

bool DirectoryLock::TakeAll(std::initializer_list<const Directory*> directories) {
  std::vector<LockFile> files;
  for (const auto* directory = directories.begin(); directory != directories.end(); ++directory) {
    // A directory given twice needs no second look at its lock file.
    if (std::find(directories.begin(), directory, *directory) != directory) continue;
    const auto index = static_cast<std::size_t>(directory - directories.begin());
    Failure failure{(*directory)->GetPath(), SystemError(), ""};
    struct stat status;
    UniqueFd fd = OpenLockFile(**directory, &status, &failure);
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
    const SystemError failed =
        mayBeHeld ? TryLock(file.fd.Get())
                  : TakeLock(file.fd.Get(),
                             {directories.begin()[file.directory]->PathOf(kFileName), file.device,
                              file.inode},
                             LOCK_EX, &held_->turns);
    if (failed.IsFailure()) {
      if (mayBeHeld && failed.Is(EWOULDBLOCK)) continue;
      failure_ = Failure{directories.begin()[file.directory]->GetPath(), failed, ""};
      Release();
      return false;
    }
    locked.push_back(&file);
    held_->files.push_back(
        {std::move(file.fd), directories.begin()[file.directory], file.device, file.inode});
  }
  Failure failure;
  if (LockFolders(directories, &held_->folders, &failure)) return true;
  failure_ = std::move(failure);
  Release();
  return false;
}

DirectoryLock::~DirectoryLock() { Release(); }

// Opens the lock file where its links end, as a run that writes would, but
// only where it is there, a regular file and no foreign one, which no run
// takes.
UniqueFd OpenExistingLockFile(const Directory& directory, struct stat* status) {
  const LinkEnd end = FollowLinks(directory, DirectoryLock::kFileName);
  if (end.GetOutcome() != LinkEnd::Outcome::kFollowed) return UniqueFd();
  // O_NONBLOCK: a FIFO in the lock file's place doesn't hold the reader.
  const int folder = DescriptorOf(end.GetDirectory());
  UniqueFd fd(openat(folder, end.GetName().c_str(),
                     O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.IsOpen() &&
      (fstat(fd.Get(), status) != 0 || !S_ISREG(status->st_mode) || IsForeignIn(folder, *status))) {
    fd.Reset();
  }
  return fd;
}

ReadingLock::ReadingLock(const Directory& directory) : held_(std::make_unique<Held>()) {
  for (int round = 0; round < kNamingRounds; ++round) {
    struct stat status;
    UniqueFd fd = OpenExistingLockFile(directory, &status);
    if (!fd.IsOpen() ||
        TakeLock(fd.Get(),
                 {directory.PathOf(DirectoryLock::kFileName), status.st_dev, status.st_ino},
                 LOCK_SH, &held_->turns)
            .IsFailure()) {
      break;
    }
    if (IsNamedBy(directory, status.st_dev, status.st_ino)) {
      held_->fd = std::move(fd);
      return;
    }
    fd.Reset();
    EndTurns(&held_->turns);
  }
  EndTurns(&held_->turns);
}

ReadingLock::~ReadingLock() {
  // The lock goes first, then the turns.
  held_->fd.Reset();
  EndTurns(&held_->turns);
}

void DirectoryLock::Release() {
  for (const LockedFolder& folder : held_->folders) Flock(folder.fd, LOCK_UN);
  held_->folders.clear();
  // Closing a descriptor releases its lock, as the end of the process does.
  held_->files.clear();
  EndTurns(&held_->turns);
}

}  // namespace platform
