#include <windows.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "directory_lock.h"
#include "handle-win32.h"
#include "held_file-win32.h"

namespace platform {

namespace {

// One lock file, opened but not yet locked, and the first directory that leads to it.
struct LockFile {
  DWORD volume;
  DWORD indexHigh;
  DWORD indexLow;
  std::size_t directory;
  Handle file;
};

// A lock file locked by this run, let go when it goes. The system also
// unlocks when the handle is closed, but only in its own time.
class LockedFile {
 public:
  explicit LockedFile(Handle file) : file_(std::move(file)) {}
  LockedFile(LockedFile&&) noexcept = default;
  LockedFile& operator=(LockedFile&&) = delete;
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  ~LockedFile() {
    if (!file_.IsOpen()) return;
    OVERLAPPED firstByte = {};
    UnlockFileEx(file_.Get(), 0, 1, 0, &firstByte);
  }

 private:
  Handle file_;
};

// Locks the first byte of file, exclusive or shared as flags say.
bool LockFirstByte(const Handle& file, DWORD flags) {
  OVERLAPPED firstByte = {};
  return LockFileEx(file.Get(), flags, 0, 1, 0, &firstByte);
}

}  // namespace

struct DirectoryLock::Held {
  std::vector<LockedFile> files;
};

struct ReadingLock::Held {
  std::optional<LockedFile> file;
};

DirectoryLock::DirectoryLock(std::initializer_list<const Directory*> directories)
    : held_(std::make_unique<Held>()) {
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
    Handle file;
    const SystemError opened = RetryWhileHeld([&] {
      const HANDLE handle =
          CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      const SystemError failure =
          handle == INVALID_HANDLE_VALUE ? SystemError::Last() : SystemError();
      file.Reset(handle);
      return failure;
    });
    BY_HANDLE_FILE_INFORMATION information;
    if (opened.IsFailure()) {
      failure_ = Failure{(*directory)->GetPath(), opened, ""};
      return false;
    }
    if (!GetFileInformationByHandle(file.Get(), &information)) {
      failure_ = Failure{(*directory)->GetPath(), SystemError::Last(), ""};
      return false;
    }
    files.push_back({information.dwVolumeSerialNumber, information.nFileIndexHigh,
                     information.nFileIndexLow, index, std::move(file)});
  }
  const auto identity = [](const LockFile& file) {
    return std::tie(file.volume, file.indexHigh, file.indexLow, file.directory);
  };
  std::sort(files.begin(), files.end(),
            [&](const LockFile& a, const LockFile& b) { return identity(a) < identity(b); });
  for (std::size_t i = 0; i < files.size(); ++i) {
    LockFile& file = files[i];
    if (i > 0 && std::tie(file.volume, file.indexHigh, file.indexLow) ==
                     std::tie(files[i - 1].volume, files[i - 1].indexHigh, files[i - 1].indexLow)) {
      continue;
    }
    if (!LockFirstByte(file.file, LOCKFILE_EXCLUSIVE_LOCK)) {
      failure_ = Failure{directories.begin()[file.directory]->GetPath(), SystemError::Last(), ""};
      Release();
      return false;
    }
    held_->files.emplace_back(std::move(file.file));
  }
  return true;
}

DirectoryLock::~DirectoryLock() { Release(); }

ReadingLock::ReadingLock(const Directory& directory) : held_(std::make_unique<Held>()) {
  Handle file(CreateFileA(directory.PathOf(DirectoryLock::kFileName).c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.IsOpen() && LockFirstByte(file, 0)) held_->file.emplace(std::move(file));
}

ReadingLock::~ReadingLock() = default;

void DirectoryLock::Release() { held_->files.clear(); }

}  // namespace platform
