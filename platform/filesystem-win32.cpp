#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "filesystem.h"

// windows.h names its own ReplaceFile; ours is the one declared in filesystem.h.
#undef ReplaceFile

namespace platform {

const char kPathSeparator[] = "\\";

bool PathExists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

namespace {

// A reader that holds the target open without sharing its deletion (a
// compiler, an editor, a virus scanner) makes a replace fail for a moment; the
// replace waits a little longer after each failed attempt, about a second in all.
const int kReplaceAttempts = 10;
const DWORD kReplaceWaitStepMilliseconds = 20;

// Whether target is missing or a file that may be written.
bool MayBeReplaced(const char* target) {
  const DWORD attributes = GetFileAttributesA(target);
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;
  // The attribute refuses a read-only file to every user, administrators too,
  // also where the system only maps it onto permission bits that root ignores.
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) return false;
  // Opening for writing without truncating asks the access control list and
  // leaves the file as it is.
  const HANDLE file =
      CreateFileA(target, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // Held open by another process, not refused: the replace waits for it.
    return GetLastError() == ERROR_SHARING_VIOLATION;
  }
  CloseHandle(file);
  return true;
}

int CreateTemporary(const std::string& path, const char* mode) {
  // The stream's mode decides the descriptor's: text mode writes "\r\n" line ends.
  const int flags = _O_WRONLY | _O_CREAT | _O_EXCL | _O_NOINHERIT |
                    (std::strchr(mode, 'b') != nullptr ? _O_BINARY : _O_TEXT);
  int fd = _open(path.c_str(), flags, _S_IREAD | _S_IWRITE);
  if (fd < 0 && errno == EEXIST) {
    // The name holds our process id, so a file of that name was left by a
    // killed run that had the same id.
    DeleteFileA(path.c_str());
    fd = _open(path.c_str(), flags, _S_IREAD | _S_IWRITE);
  }
  return fd;
}

bool IsTransient(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_LOCK_VIOLATION;
}

}  // namespace

std::FILE* OpenReplacement(const char* target, const char* mode, std::string* temporaryPath) {
  if (!MayBeReplaced(target)) return nullptr;

  *temporaryPath = std::string(target) + "." + std::to_string(GetCurrentProcessId()) + ".tmp";
  const int fd = CreateTemporary(*temporaryPath, mode);
  if (fd < 0) return nullptr;
  std::FILE* stream = _fdopen(fd, mode);
  if (stream == nullptr) {
    _close(fd);
    DeleteFileA(temporaryPath->c_str());
  }
  return stream;
}

bool ReplaceFile(const char* source, const char* target) {
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExA(source, target, MOVEFILE_REPLACE_EXISTING)) return true;
    if (attempt == kReplaceAttempts || !IsTransient(GetLastError())) return false;
    Sleep(kReplaceWaitStepMilliseconds * static_cast<DWORD>(attempt));
  }
}

void RemoveFile(const char* path) { DeleteFileA(path); }

}  // namespace platform
