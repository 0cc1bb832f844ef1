#include <windows.h>

#include <string>

#include "file_lock.h"
#include "filesystem.h"

namespace platform {

namespace {

// Windows locks byte ranges of files only, not directories, so the runs on a
// directory lock a file in it that is never renamed, replaced or removed: a
// lock on a file that a rename replaces would be lost with the file, and one
// on a removed file would no longer be seen by the runs that create it anew.
const char kLockFileName[] = "kestrova.lock";

bool IsDirectory(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

DirectoryLock::DirectoryLock(const char* directory) {
  if (!IsDirectory(directory)) return;
  const std::string path = std::string(directory) + kPathSeparator + kLockFileName;
  // Reading is enough to lock, so a lock file made read-only still serves. It is
  // not shared for deletion, so that nobody removes it from under a run.
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  OVERLAPPED firstByte = {};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &firstByte)) {
    CloseHandle(file);
    return;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
}

DirectoryLock::~DirectoryLock() {
  if (!IsHeld()) return;
  const HANDLE file = reinterpret_cast<HANDLE>(handle_);
  // The system also unlocks when the process ends, but only in its own time.
  OVERLAPPED firstByte = {};
  UnlockFileEx(file, 0, 1, 0, &firstByte);
  CloseHandle(file);
}

}  // namespace platform
