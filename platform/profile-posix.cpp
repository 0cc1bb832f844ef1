#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "profile.h"
#include "profile_reader.h"

namespace platform {

namespace {

// The whole file; empty when it can't be read. A regular file of known size is
// read in one call that asks for a byte more than it holds: the short count
// marks its end, so neither a second read nor a larger buffer is needed.
std::string ReadFile(const char* path) {
  std::string text;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  struct stat status;
  const bool sized = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0;
  const size_t chunk = sized ? static_cast<size_t>(status.st_size) + 1 : 4096;
  for (;;) {
    const size_t used = text.size();
    text.resize(used + chunk);
    const ssize_t got = read(fd, &text[used], chunk);
    if (got < 0 && errno == EINTR) {
      text.resize(used);
      continue;
    }
    if (got <= 0) {
      // A file that can't be read, such as a directory, reads as an empty one.
      text.resize(got < 0 ? 0 : used);
      break;
    }
    text.resize(used + static_cast<size_t>(got));
    // A regular file gives fewer bytes than asked only at its end.
    if (sized && static_cast<size_t>(got) < chunk) break;
  }
  close(fd);
  return text;
}

}  // namespace

void ReadProfileInts(const char* path, const char* section, ProfileKey* keys, std::size_t count) {
  const std::string text = ReadFile(path);
  const ProfileSection found(text, section);
  for (std::size_t i = 0; i < count; ++i) {
    keys[i].value = found.GetInt(keys[i].name, keys[i].default_value);
  }
}

}  // namespace platform
