// UniqueFd owns one POSIX file descriptor and closes it when it goes, so that
// no path of a run, an exception's included, leaves a descriptor open.
// WriteAll writes the whole of a buffer to a descriptor, and Flock takes or
// lets go a lock on one, each asked again where a signal interrupted it.

#ifndef KESTROVA_PLATFORM_UNIQUE_FD_POSIX_H_
#define KESTROVA_PLATFORM_UNIQUE_FD_POSIX_H_

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <utility>

namespace platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { Reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int Get() const { return fd_; }
  // Gives the descriptor up without closing it.
  int Release() { return std::exchange(fd_, -1); }
  // Closes the descriptor, reporting whether the close succeeded: a close can
  // be the first to report a failed write. Holding none, there is nothing to fail.
  bool Close() { return !IsOpen() || close(Release()) == 0; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Writes all of data to fd, in as many writes as it takes; false when one fails.
inline bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// flock, asked again where a signal interrupted it.
inline bool Flock(int fd, int operation) {
  int result;
  do {
    result = flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

}  // namespace platform

#endif  // KESTROVA_PLATFORM_UNIQUE_FD_POSIX_H_
