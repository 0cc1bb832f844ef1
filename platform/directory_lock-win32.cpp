#include <windows.h>

#include <algorithm>
#include <string>
#include <tuple>

#include "directory_lock.h"
#include "held_file-win32.h"

namespace platform {

namespace {

// One lock file, opened but not yet locked, and the first directory that leads to it.
struct LockFile {
  DWORD volume;
  DWORD indexHigh;
  DWORD indexLow;
  std::size_t directory;
  HANDLE file;
};

void Unlock(HANDLE file) {
  // The system also unlocks when the process ends, but only in its own time.
  OVERLAPPED firstByte = {};
  UnlockFileEx(file, 0, 1, 0, &firstByte);
  CloseHandle(file);
}

}  // namespace

DirectoryLock::DirectoryLock(std::initializer_list<const Directory*> directories) {
  TakeAll(directories);
}

// A lock file is opened without sharing it for deletion, so nobody removes or
// replaces it while a run holds it.
bool DirectoryLock::IsStillNamed() const { return true; }

bool DirectoryLock::TakeAll(std::initializer_list<const Directory*> directories) {
  std::vector<LockFile> files;
  for (const auto* directory = directories.begin(); directory != directories.end(); ++directory) {
    // A directory given twice needs no second look at its lock file.
    if (std::find(directories.begin(), directory, *directory) != directory) continue;
    const auto index = static_cast<std::size_t>(directory - directories.begin());
    const std::string path = (*directory)->PathOf(kFileName);
    // Reading is enough to lock, so a lock file made read-only still serves. It
    // is not shared for deletion, so that nobody removes it from under a run.
    HANDLE file = INVALID_HANDLE_VALUE;
    RetryWhileHeld([&] {
      file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      return file != INVALID_HANDLE_VALUE;
    });
    BY_HANDLE_FILE_INFORMATION information;
    if (file == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file, &information)) {
      failure_ = Failure{index, SystemError::Last().Describe(), ""};
      if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
      for (const LockFile& opened : files) CloseHandle(opened.file);
      return false;
    }
    files.push_back({information.dwVolumeSerialNumber, information.nFileIndexHigh,
                     information.nFileIndexLow, index, file});
  }
  const auto identity = [](const LockFile& file) {
    return std::tie(file.volume, file.indexHigh, file.indexLow, file.directory);
  };
  std::sort(files.begin(), files.end(),
            [&](const LockFile& a, const LockFile& b) { return identity(a) < identity(b); });
  for (std::size_t i = 0; i < files.size(); ++i) {
    const LockFile& file = files[i];
    if (i > 0 && std::tie(file.volume, file.indexHigh, file.indexLow) ==
                     std::tie(files[i - 1].volume, files[i - 1].indexHigh, files[i - 1].indexLow)) {
      CloseHandle(file.file);
      continue;
    }
    OVERLAPPED firstByte = {};
    if (!LockFileEx(file.file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &firstByte)) {
      failure_ = Failure{file.directory, SystemError::Last().Describe(), ""};
      for (std::size_t rest = i; rest < files.size(); ++rest) CloseHandle(files[rest].file);
      Release();
      return false;
    }
    held_.push_back({reinterpret_cast<std::intptr_t>(file.file),
                     directories.begin()[file.directory], file.directory});
  }
  return true;
}

DirectoryLock::~DirectoryLock() { Release(); }

ReadingLock::ReadingLock(const Directory& directory) {
  const HANDLE file = CreateFileA(directory.PathOf(DirectoryLock::kFileName).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  OVERLAPPED firstByte = {};
  if (!LockFileEx(file, 0, 0, 1, 0, &firstByte)) {
    CloseHandle(file);
    return;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
}

ReadingLock::~ReadingLock() {
  if (handle_ != kNoHandle) Unlock(reinterpret_cast<HANDLE>(handle_));
}

void DirectoryLock::Release() {
  for (const HeldFile& file : held_) Unlock(reinterpret_cast<HANDLE>(file.handle));
  held_.clear();
}

}  // namespace platform
