#include <windows.h>

#include <memory>
#include <string>
#include <utility>

#include "directory.h"
#include "file_write-win32.h"
#include "handle-win32.h"

namespace platform {

const char kPathSeparator[] = "\\";
const char kLineEnd[] = "\r\n";

namespace {

// Whether the open file is a regular one; where that can't be told, *failure
// says why.
bool IsRegularFile(HANDLE file, SystemError* failure) {
  if (GetFileType(file) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(file, &information)) {
    *failure = SystemError::Last();
    return false;
  }
  return (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Appends the file's bytes to text until a read gives none, or until it holds
// more than limit. A failed read sets *failure.
bool ReadToEnd(HANDLE file, size_t limit, std::string* text, SystemError* failure) {
  const DWORD kChunk = 64 * 1024;
  for (;;) {
    const size_t used = text->size();
    if (used > limit) return true;
    text->resize(used + kChunk);
    DWORD got = 0;
    const bool read = ::ReadFile(file, &(*text)[used], kChunk, &got, nullptr);
    if (!read) *failure = SystemError::Last();
    text->resize(used + got);
    if (!read) return false;
    if (got == 0) return true;
  }
}

}  // namespace

struct Directory::Opened {
  explicit Opened(Handle handle) : folder(std::move(handle)) {}
  Handle folder;
};

Directory::Directory(std::string path) : path_(std::move(path)) {
  // Backup semantics open a directory; sharing everything keeps it from
  // standing in anyone's way for the length of a run.
  Handle folder(CreateFileA(path_.c_str(), FILE_LIST_DIRECTORY,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION information;
  if (!folder.IsOpen() || !GetFileInformationByHandle(folder.Get(), &information)) {
    failure_ = SystemError::Last();
  } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    // A file of the path is named as the system names a path that should
    // have been a directory's.
    failure_ = SystemError(ERROR_DIRECTORY);
  } else {
    opened_ = std::make_unique<Opened>(std::move(folder));
  }
}

Directory::Directory(std::string path, std::unique_ptr<Opened> opened)
    : path_(std::move(path)), opened_(std::move(opened)) {}

Directory::~Directory() = default;

Directory::Directory(Directory&& other) noexcept = default;

bool Directory::IsSameAs(const Directory& other) const {
  BY_HANDLE_FILE_INFORMATION mine;
  BY_HANDLE_FILE_INFORMATION theirs;
  return IsOpen() && other.IsOpen() && GetFileInformationByHandle(opened_->folder.Get(), &mine) &&
         GetFileInformationByHandle(other.opened_->folder.Get(), &theirs) &&
         mine.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber &&
         mine.nFileIndexHigh == theirs.nFileIndexHigh && mine.nFileIndexLow == theirs.nFileIndexLow;
}

// The identity of the file at path: its volume and its index there.
bool IdentifyFile(const std::string& path, BY_HANDLE_FILE_INFORMATION* information) {
  // No access but to its attributes, and backup semantics, which open a
  // directory too; sharing everything stands in nobody's way.
  const Handle file(CreateFileA(path.c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return file.IsOpen() && GetFileInformationByHandle(file.Get(), information);
}

bool NameTheSameFile(const std::string& first, const std::string& second) {
  BY_HANDLE_FILE_INFORMATION one;
  BY_HANDLE_FILE_INFORMATION other;
  return IdentifyFile(first, &one) && IdentifyFile(second, &other) &&
         one.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
         one.nFileIndexHigh == other.nFileIndexHigh && one.nFileIndexLow == other.nFileIndexLow;
}

FileState ProbeFile(const Directory& directory, const std::string& name, SystemError* failure) {
  SystemError unused;
  if (failure == nullptr) failure = &unused;
  const DWORD attributes = GetFileAttributesA(directory.PathOf(name).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    *failure = SystemError::Last();
    return failure->IsMissing() ? FileState::kMissing : FileState::kUnreadable;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return FileState::kRegular;
  // As opening a directory for reading fails.
  *failure = SystemError(ERROR_ACCESS_DENIED);
  return FileState::kUnreadable;
}

FileState ReadWholeFile(const Directory& directory, const std::string& name, std::string* text,
                        size_t limit, SystemError* failure) {
  SystemError unused;
  if (failure == nullptr) failure = &unused;
  const Handle file(CreateFileA(directory.PathOf(name).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsOpen()) {
    *failure = SystemError::Last();
    return failure->IsMissing() ? FileState::kMissing : FileState::kUnreadable;
  }
  const bool read =
      IsRegularFile(file.Get(), failure) && ReadToEnd(file.Get(), limit, text, failure);
  return read ? FileState::kRegular : FileState::kUnreadable;
}

bool CreateNewFile(const Directory& directory, const std::string& name, const std::string& text) {
  // A text file's lines end as this platform ends them.
  std::string lines;
  AppendWithLineEnds(text.data(), text.size(), &lines);
  const std::string path = directory.PathOf(name);
  Handle file(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsOpen()) return false;
  const bool complete = WriteAll(file.Get(), lines.data(), lines.size());
  file.Reset();
  // The file is this run's own, and a part of it would be left for nothing.
  if (!complete) DeleteFileA(path.c_str());
  return complete;
}

}  // namespace platform
