// DirectoryLock makes the runs on one directory take turns: each holds an
// exclusive lock on the file kestrova.lock in it while it reads, counts up and
// replaces the files there. The lock file is never renamed or removed, so every
// run locks the same file, and a lock on a file (unlike one on a directory) is
// carried between machines by NFS and SMB.

#ifndef KESTROVA_PLATFORM_DIRECTORY_LOCK_H_
#define KESTROVA_PLATFORM_DIRECTORY_LOCK_H_

#include <cstdint>
#include <string>

#include "directory.h"

namespace platform {

class DirectoryLock {
 public:
  static const char kFileName[];

  // Waits until the lock is held; IsHeld() is false when it can't be taken, and
  // GetFailure() then says why, in the system's words.
  explicit DirectoryLock(const Directory& directory);
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  bool IsHeld() const { return handle_ != kNoHandle; }
  const std::string& GetFailure() const { return failure_; }

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  std::intptr_t handle_ = kNoHandle;
  std::string failure_;
};

}  // namespace platform

#endif  // KESTROVA_PLATFORM_DIRECTORY_LOCK_H_
