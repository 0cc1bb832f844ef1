#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "scanned_file.h"
#include "unique_fd-posix.h"

namespace platform {

struct ScannedFile::System {
  UniqueFd fd;
};

ScannedFile::ScannedFile(const std::string& path) : system_(new System) {
  // O_NONBLOCK: a FIFO without a writer would otherwise hold the open; it
  // changes nothing for a regular file. O_NOCTTY: a terminal named on the
  // command line doesn't become the process's own.
  system_->fd.Reset(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!system_->fd.IsOpen()) {
    openFailure_ = SystemError::Last();
    return;
  }
  struct stat status;
  if (fstat(system_->fd.Get(), &status) != 0) {
    openFailure_ = SystemError::Last();
    system_->fd.Reset();
    return;
  }
  if (S_ISDIR(status.st_mode)) {
    kind_ = Kind::kDirectory;
  } else if (S_ISREG(status.st_mode)) {
    kind_ = Kind::kRegular;
    size_ = static_cast<std::uint64_t>(status.st_size);
    // Read through once, from start to end.
    posix_fadvise(system_->fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  }
}

ScannedFile::~ScannedFile() = default;

bool ScannedFile::IsOpen() const { return system_->fd.IsOpen(); }

long long ScannedFile::ReadAt(std::uint64_t offset, char* into, std::size_t size,
                              SystemError& failure) const {
  ssize_t count;
  do {
    count = pread(system_->fd.Get(), into, size, static_cast<off_t>(offset));
  } while (count < 0 && errno == EINTR);
  if (count < 0) failure = SystemError::Last();
  return count;
}

}  // namespace platform
