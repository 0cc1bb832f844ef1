#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstring>

#include "atomic_file.h"
#include "held_file-win32.h"

namespace platform {

namespace {

// Whether target is missing or a file that may be written.
bool MayBeReplaced(const std::string& target) {
  const DWORD attributes = GetFileAttributesA(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;
  // The attribute refuses a read-only file to every user, administrators too,
  // also where the system only maps it onto permission bits that root ignores.
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  // Opening for writing without truncating asks the access control list and
  // leaves the file as it is.
  const HANDLE file = CreateFileA(target.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // Held open by another process, not refused: the replace waits for it.
    return GetLastError() == ERROR_SHARING_VIOLATION;
  }
  CloseHandle(file);
  return true;
}

int CreateTemporaryAt(const std::string& path, int flags) {
  if (!DeleteFileA(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) return -1;
  return _open(path.c_str(), flags, _S_IREAD | _S_IWRITE);
}

// Makes the temporary file anew under the first of its names that is free or
// holds a killed run's leftover; sets *name to the name it took.
int CreateTemporary(const Directory& directory, const std::string& temporaryName, const char* mode,
                    std::string* name) {
  // The mode decides the descriptor's: text mode writes "\r\n" line ends.
  const int flags = _O_WRONLY | _O_CREAT | _O_EXCL | _O_NOINHERIT |
                    (std::strchr(mode, 'b') != nullptr ? _O_BINARY : _O_TEXT);
  for (int number = 0; number < kTemporaryNames; ++number) {
    *name = TemporaryName(temporaryName, number);
    const DWORD attributes = GetFileAttributesA(directory.PathOf(*name).c_str());
    // A directory of the name is no run's leftover and leaves it to the next.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      continue;
    }
    return CreateTemporaryAt(directory.PathOf(*name), flags);
  }
  return -1;
}

bool Move(const std::string& source, const std::string& target, Durability durability) {
  // Write-through returns only once the move is on the disk.
  const DWORD flags =
      MOVEFILE_REPLACE_EXISTING | (durability == Durability::kDurable ? MOVEFILE_WRITE_THROUGH : 0);
  return RetryWhileHeld([&] {
    if (MoveFileExA(source.c_str(), target.c_str(), flags)) return true;
    // A directory or a read-only file put in the target's place denies access
    // for good, not for a moment, and is no file held by another program. The
    // move's own error is kept otherwise: a holder that lets go during the
    // check leaves the check's success behind, which would end the wait.
    const DWORD error = GetLastError();
    SetLastError(error == ERROR_ACCESS_DENIED && !MayBeReplaced(target) ? ERROR_ALREADY_EXISTS
                                                                        : error);
    return false;
  });
}

}  // namespace

AtomicFile::AtomicFile(const Directory& directory, const std::string& name,
                       const char* temporaryName, const char* mode)
    : target_(FollowLinks(directory, name)), textMode_(std::strchr(mode, 'b') == nullptr) {
  if (MayBeReplaced(target_.GetDirectory().PathOf(target_.GetName()))) {
    fd_ = CreateTemporary(target_.GetDirectory(), temporaryName, mode, &temporary_);
  }
  if (fd_ < 0) failure_ = SystemError::Last();
}

void AtomicFile::Discard() {
  if (fd_ >= 0) _close(fd_);
  if (fd_ >= 0 || finished_) DeleteFileA(target_.GetDirectory().PathOf(temporary_).c_str());
  fd_ = -1;
  finished_ = false;
}

bool AtomicFile::Write(const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    if (textMode_ && bytes[i] == '\n') content_ += '\r';
    content_ += bytes[i];
  }
  while (IsOpen() && size > 0) {
    const unsigned chunk = size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(size);
    SetLastError(ERROR_SUCCESS);
    const int written = _write(fd_, bytes, chunk);
    if (written <= 0) {
      // A short write that the system didn't fail, as text mode's buffer
      // meets at a file size limit, the C library takes for a full disk.
      if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_DISK_FULL);
      failure_ = SystemError::Last();
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return IsOpen();
}

bool AtomicFile::TargetHoldsContent() const {
  const HANDLE file =
      CreateFileA(target_.GetDirectory().PathOf(target_.GetName()).c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  bool same =
      GetFileSizeEx(file, &size) && static_cast<ULONGLONG>(size.QuadPart) == content_.size();
  std::string held(content_.size(), '\0');
  DWORD got = 0;
  same = same && ReadFile(file, held.data(), static_cast<DWORD>(held.size()), &got, nullptr) &&
         got == held.size() && held == content_;
  CloseHandle(file);
  return same;
}

bool AtomicFile::SyncAndClose() {
  const bool flushed = durability_ == Durability::kVolatile ||
                       FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(fd_)));
  if (!flushed) failure_ = SystemError::Last();
  const bool closed = _close(fd_) == 0;
  if (flushed && !closed) failure_ = SystemError::Last();
  fd_ = -1;
  return flushed && closed;
}

bool AtomicFile::Commit() {
  if (unchanged_) return true;
  if (!finished_) return false;
  const Directory& directory = target_.GetDirectory();
  if (!Move(directory.PathOf(temporary_), directory.PathOf(target_.GetName()), durability_)) {
    failure_ = SystemError::Last();
    Discard();
    return false;
  }
  finished_ = false;
  return true;
}

}  // namespace platform
