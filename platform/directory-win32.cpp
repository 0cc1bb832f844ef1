#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <string>
#include <utility>

#include "directory.h"

namespace platform {

const char kPathSeparator[] = "\\";
const char kLineEnd[] = "\r\n";

namespace {

bool IsRegularFile(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information;
  return GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &information) &&
         (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Appends the file's bytes to text until a read gives none, or until it holds
// more than limit.
bool ReadToEnd(HANDLE file, size_t limit, std::string* text) {
  const DWORD kChunk = 64 * 1024;
  for (;;) {
    const size_t used = text->size();
    if (used > limit) return true;
    text->resize(used + kChunk);
    DWORD got = 0;
    const bool read = ::ReadFile(file, &(*text)[used], kChunk, &got, nullptr);
    text->resize(used + got);
    if (!read) return false;
    if (got == 0) return true;
  }
}

}  // namespace

Directory::Directory(std::string path) : path_(std::move(path)) {
  // Backup semantics open a directory; sharing everything keeps it from
  // standing in anyone's way for the length of a run.
  const HANDLE folder = CreateFileA(path_.c_str(), FILE_LIST_DIRECTORY,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    failure_ = SystemError::Last();
    return;
  }
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(folder, &information)) {
    failure_ = SystemError::Last();
    CloseHandle(folder);
  } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    // A file of the path is named as the system names a path that should
    // have been a directory's.
    SetLastError(ERROR_DIRECTORY);
    failure_ = SystemError::Last();
    CloseHandle(folder);
  } else {
    handle_ = reinterpret_cast<std::intptr_t>(folder);
  }
}

Directory::~Directory() {
  if (IsOpen()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool Directory::IsSameAs(const Directory& other) const {
  BY_HANDLE_FILE_INFORMATION mine;
  BY_HANDLE_FILE_INFORMATION theirs;
  return IsOpen() && other.IsOpen() &&
         GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_), &mine) &&
         GetFileInformationByHandle(reinterpret_cast<HANDLE>(other.handle_), &theirs) &&
         mine.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber &&
         mine.nFileIndexHigh == theirs.nFileIndexHigh && mine.nFileIndexLow == theirs.nFileIndexLow;
}

FileState ProbeFile(const Directory& directory, const std::string& name) {
  const DWORD attributes = GetFileAttributesA(directory.PathOf(name).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return SystemError::Last().IsMissing() ? FileState::kMissing : FileState::kUnreadable;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return FileState::kRegular;
  // As opening a directory for reading fails.
  SetLastError(ERROR_ACCESS_DENIED);
  return FileState::kUnreadable;
}

FileState ReadWholeFile(const Directory& directory, const std::string& name, std::string* text,
                        size_t limit) {
  const HANDLE file = CreateFileA(directory.PathOf(name).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return SystemError::Last().IsMissing() ? FileState::kMissing : FileState::kUnreadable;
  }
  const bool read = IsRegularFile(file) && ReadToEnd(file, limit, text);
  CloseHandle(file);
  return read ? FileState::kRegular : FileState::kUnreadable;
}

bool CreateNewFile(const Directory& directory, const std::string& name, const std::string& text) {
  const int fd =
      _open(directory.PathOf(name).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_TEXT | _O_NOINHERIT,
            _S_IREAD | _S_IWRITE);
  if (fd < 0) return false;
  const bool written = _write(fd, text.data(), static_cast<unsigned>(text.size())) >= 0;
  _close(fd);
  // The file is this run's own, and a part of it would be left for nothing.
  if (!written) DeleteFileA(directory.PathOf(name).c_str());
  return written;
}

}  // namespace platform
