// DirectoryLock serialises the runs on one project directory: each run holds an
// exclusive lock on something that no rename ever replaces (the directory
// itself on POSIX, a lock file in it on Windows) while it reads, counts up and
// rewrites the version files in it.

#ifndef KESTROVA_PLATFORM_FILE_LOCK_H_
#define KESTROVA_PLATFORM_FILE_LOCK_H_

#include <cstdint>

namespace platform {

class DirectoryLock {
 public:
  // Waits until the lock is held; IsHeld() is false when the directory can't be
  // opened or locked.
  explicit DirectoryLock(const char* directory);
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  bool IsHeld() const { return handle_ != kNoHandle; }

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  std::intptr_t handle_ = kNoHandle;
};

}  // namespace platform

#endif  // KESTROVA_PLATFORM_FILE_LOCK_H_
