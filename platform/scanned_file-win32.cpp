#include <windows.h>

#include "handle-win32.h"
#include "scanned_file.h"

namespace platform {

struct ScannedFile::System {
  Handle file;
};

ScannedFile::ScannedFile(const std::string& path) : system_(new System) {
  // Backup semantics open a directory too, so that it is named as one; the
  // sharing lets the file be read while a program runs from it or writes it.
  system_->file.Reset(CreateFileA(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!system_->file.IsOpen()) {
    openFailure_ = SystemError::Last();
    return;
  }
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileType(system_->file.Get()) != FILE_TYPE_DISK) return;
  if (!GetFileInformationByHandle(system_->file.Get(), &information)) {
    openFailure_ = SystemError::Last();
    system_->file.Reset();
    return;
  }
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    kind_ = Kind::kDirectory;
    return;
  }
  kind_ = Kind::kRegular;
  size_ = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
}

ScannedFile::~ScannedFile() = default;

bool ScannedFile::IsOpen() const { return system_->file.IsOpen(); }

long long ScannedFile::ReadAt(std::uint64_t offset, char* into, std::size_t size,
                              SystemError& failure) const {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  // One read takes at most a DWORD's worth.
  const DWORD wanted = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  DWORD count = 0;
  if (!ReadFile(system_->file.Get(), into, wanted, &count, &at)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    failure = SystemError::Last();
    return -1;
  }
  return count;
}

}  // namespace platform
