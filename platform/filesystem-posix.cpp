#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "filesystem.h"

namespace platform {

const char kPathSeparator[] = "/";

bool PathExists(const char* path) { return access(path, F_OK) == 0; }

namespace {

enum class Target { kMissing, kWritable, kDenied };

// Whether target may be written, and then its permission bits.
Target CheckTarget(const char* target, mode_t* mode) {
  // Opening without O_TRUNC or O_CREAT checks the permissions and rejects a
  // directory, and leaves the file as it is.
  const int fd = open(target, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Target::kMissing : Target::kDenied;
  struct stat status;
  const bool known = fstat(fd, &status) == 0;
  close(fd);
  *mode = status.st_mode & 07777;
  return known ? Target::kWritable : Target::kDenied;
}

int CreateTemporary(const std::string& path, mode_t mode) {
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
  int fd = open(path.c_str(), flags, mode);
  if (fd < 0 && errno == EEXIST) {
    // The name holds our process id, so a file of that name was left by a
    // killed run that had the same id.
    unlink(path.c_str());
    fd = open(path.c_str(), flags, mode);
  }
  return fd;
}

}  // namespace

std::FILE* OpenReplacement(const char* target, const char* mode, std::string* temporaryPath) {
  mode_t permissions = 0666;
  const Target state = CheckTarget(target, &permissions);
  if (state == Target::kDenied) return nullptr;

  *temporaryPath = std::string(target) + "." + std::to_string(getpid()) + ".tmp";
  const int fd = CreateTemporary(*temporaryPath, permissions);
  if (fd < 0) return nullptr;
  // A new file gets what the umask leaves of 0666, as fopen gives it; a
  // replacement keeps the bits of the file it replaces.
  if (state == Target::kWritable) fchmod(fd, permissions);
  std::FILE* stream = fdopen(fd, mode);
  if (stream == nullptr) {
    close(fd);
    unlink(temporaryPath->c_str());
  }
  return stream;
}

bool ReplaceFile(const char* source, const char* target) { return rename(source, target) == 0; }

void RemoveFile(const char* path) { unlink(path); }

}  // namespace platform
