#include <windows.h>

#include <string>

#include "directory_lock.h"

namespace platform {

const char DirectoryLock::kFileName[] = "kestrova.lock";

namespace {

// The system's words for an error, without the line end it puts after them.
std::string Describe(DWORD error) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string described = length > 0 ? std::string(text, length) : "error " + std::to_string(error);
  LocalFree(text);
  while (!described.empty() && (described.back() == '\n' || described.back() == '\r' ||
                                described.back() == '.' || described.back() == ' ')) {
    described.pop_back();
  }
  return described;
}

}  // namespace

DirectoryLock::DirectoryLock(const Directory& directory) {
  const std::string path = directory.PathOf(kFileName);
  // Reading is enough to lock, so a lock file made read-only still serves. It is
  // not shared for deletion, so that nobody removes it from under a run.
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    failure_ = Describe(GetLastError());
    return;
  }
  OVERLAPPED firstByte = {};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &firstByte)) {
    failure_ = Describe(GetLastError());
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
