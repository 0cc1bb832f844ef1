// DirectoryLock makes the runs on one directory take turns: each holds an
// exclusive lock on the file kestrova.lock in it while it reads, counts up and
// replaces the files there. The lock file is never renamed or removed, so every
// run locks the same file, and a lock on a file (unlike one on a directory) is
// carried between machines by NFS and SMB. Where the directory is local, the
// run locks the directory itself as well, which nobody can remove while a run
// holds it. A run that needs several directories locks them all at once, in an
// order that every run keeps.

#ifndef KESTROVA_PLATFORM_DIRECTORY_LOCK_H_
#define KESTROVA_PLATFORM_DIRECTORY_LOCK_H_

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "directory.h"

namespace platform {

class DirectoryLock {
 public:
  static constexpr char kFileName[] = "kestrova.lock";

  // Why a directory couldn't be locked: the path of the directory, the first
  // of the list that leads to its lock file, and the failure of the call that
  // failed, taken there, or the lock file's link that was refused, or that the
  // lock file was removed or replaced each time it was locked, or the user who
  // owns a lock file that only those who may write the directory may make (see
  // IsForeignLockFile).
  struct Failure {
    std::string directory;
    SystemError error;
    std::string refused_link;
    bool kept_vanishing = false;
    std::optional<unsigned long> foreign_owner = std::nullopt;
  };

  // Waits until the lock files of all the directories are held. They are
  // locked in the order of the files' identities, which is the same for every
  // run whatever names its directories have, so that two runs never each hold
  // a lock that the other waits for; a lock file reached under several names is
  // locked once, as a second lock would wait for the first for ever. IsHeld()
  // is false when a lock can't be taken, and none is held then.
  explicit DirectoryLock(std::initializer_list<const Directory*> directories);
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  bool IsHeld() const { return !failure_.has_value(); }
  const std::optional<Failure>& GetFailure() const { return failure_; }

  // Whether every lock file held is still the one that its directory's
  // kestrova.lock leads to. A lock file that someone removed or replaced, as a
  // clean-up step of a build may, keeps no other run out any more: the next
  // run locks the file that takes its place. The constructor checks this once
  // the locks are held; a run checks it again before its files take their
  // places, and starts again where it fails.
  bool IsStillNamed() const;

 private:
  // The locks as the platform holds them: defined by each platform's unit.
  struct Held;

  // Takes every lock once; false, with failure_ set and nothing held, where
  // one can't be taken.
  bool TakeAll(std::initializer_list<const Directory*> directories);
  void Release();

  std::unique_ptr<Held> held_;
  std::optional<Failure> failure_;
};

// ReadingLock lets a run that only reads take its turn with the runs that
// replace files: it holds a shared lock on the directory's kestrova.lock while
// it reads, so that no run replaces a file meanwhile, on this machine or on
// another. Over SMB a file that another machine holds open can't be renamed
// over, and the client then removes it first, so that it would be missing for
// a moment. Where there is no lock file, or it can't be opened or locked, the
// reader holds nothing and reads all the same: it creates nothing.
class ReadingLock {
 public:
  explicit ReadingLock(const Directory& directory);
  ~ReadingLock();
  ReadingLock(const ReadingLock&) = delete;
  ReadingLock& operator=(const ReadingLock&) = delete;

 private:
  // The lock as the platform holds it: defined by each platform's unit.
  struct Held;
  std::unique_ptr<Held> held_;
};

}  // namespace platform

#endif  // KESTROVA_PLATFORM_DIRECTORY_LOCK_H_
