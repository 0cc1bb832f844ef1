#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "directory.h"
#include "directory_fd-posix.h"
#include "file_link.h"
#include "file_owner-posix.h"
#include "unique_fd-posix.h"

namespace platform {

const char kPathSeparator[] = "/";
const char kLineEnd[] = "\n";

namespace {

// A read interrupted by a signal is tried again, but not for ever: a signal
// that keeps coming is a failure like any other.
const int kInterruptedAttempts = 100;

// What a read asks for once the file has turned out larger than its size said.
const size_t kChunk = size_t{64} * 1024;

// A file that is no regular one leaves no system call's failure behind, but a
// directory is named as the system names it.
FileState StateOf(const struct stat& status, SystemError* failure) {
  if (S_ISREG(status.st_mode)) return FileState::kRegular;
  *failure = S_ISDIR(status.st_mode) ? SystemError(EISDIR) : SystemError();
  return FileState::kUnreadable;
}

// The state of a file whose call failed, which *failure then tells.
FileState FailureState(SystemError* failure) {
  *failure = SystemError::Last();
  return failure->IsMissing() ? FileState::kMissing : FileState::kUnreadable;
}

// Appends the file's bytes to text until the end of the file or past limit: a
// short read is no end, only a read of nothing is. The first read asks for a
// byte more than the file's size, so a file that doesn't change needs one more
// read to end. A failed read sets *failure.
bool ReadToEnd(int fd, size_t size, size_t limit, std::string* text, SystemError* failure) {
  text->resize(std::min(size, limit) + 1);
  size_t used = 0;
  int interrupted = 0;
  for (;;) {
    if (used > limit) {
      text->resize(used);
      return true;
    }
    if (used == text->size()) text->resize(std::min(used + kChunk, limit + 1));
    const ssize_t got = read(fd, &(*text)[used], text->size() - used);
    if (got > 0) used += static_cast<size_t>(got);
    if (got < 0 && (errno != EINTR || ++interrupted == kInterruptedAttempts)) {
      *failure = SystemError::Last();
      text->resize(used);
      return false;
    }
    if (got == 0) {
      text->resize(used);
      return true;
    }
  }
}

}  // namespace

Directory::Directory(std::string path) : path_(std::move(path)) {
  UniqueFd fd(open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.IsOpen()) {
    opened_ = std::make_unique<Opened>(std::move(fd));
  } else {
    failure_ = SystemError::Last();
  }
}

Directory::Directory(std::string path, std::unique_ptr<Opened> opened)
    : path_(std::move(path)), opened_(std::move(opened)) {}

Directory::~Directory() = default;

Directory::Directory(Directory&& other) noexcept = default;

bool Directory::IsSameAs(const Directory& other) const {
  struct stat mine;
  struct stat theirs;
  return IsOpen() && other.IsOpen() && fstat(DescriptorOf(*this), &mine) == 0 &&
         fstat(DescriptorOf(other), &theirs) == 0 && mine.st_dev == theirs.st_dev &&
         mine.st_ino == theirs.st_ino;
}

bool NameTheSameFile(const std::string& first, const std::string& second) {
  struct stat one;
  struct stat other;
  return stat(first.c_str(), &one) == 0 && stat(second.c_str(), &other) == 0 &&
         one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

FileState ProbeFile(const Directory& directory, const std::string& name, SystemError* failure) {
  SystemError unused;
  if (failure == nullptr) failure = &unused;
  struct stat status;
  if (fstatat(DescriptorOf(directory), name.c_str(), &status, 0) != 0) {
    return FailureState(failure);
  }
  return StateOf(status, failure);
}

namespace {

// ReadWholeFile, with flags added to the open.
FileState ReadWholeFileOpened(const Directory& directory, const std::string& name, int flags,
                              std::string* text, size_t limit, SystemError* failure) {
  SystemError unused;
  if (failure == nullptr) failure = &unused;
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer.
  const UniqueFd file(openat(DescriptorOf(directory), name.c_str(),
                             O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags));
  if (!file.IsOpen()) return FailureState(failure);
  struct stat status;
  if (fstat(file.Get(), &status) != 0) {
    *failure = SystemError::Last();
    return FileState::kUnreadable;
  }
  const FileState state = StateOf(status, failure);
  if (state == FileState::kRegular &&
      !ReadToEnd(file.Get(), static_cast<size_t>(status.st_size), limit, text, failure)) {
    return FileState::kUnreadable;
  }
  return state;
}

}  // namespace

FileState ReadWholeFile(const Directory& directory, const std::string& name, std::string* text,
                        size_t limit, SystemError* failure) {
  return ReadWholeFileOpened(directory, name, 0, text, limit, failure);
}

FileState ReadLinkEnd(const LinkEnd& end, std::string* text, size_t limit, SystemError* failure) {
  if (end.GetOutcome() == LinkEnd::Outcome::kBroken) {
    *failure = end.GetFailure();
    return failure->IsMissing() ? FileState::kMissing : FileState::kUnreadable;
  }
  return ReadWholeFileOpened(end.GetDirectory(), end.GetName(), O_NOFOLLOW, text, limit, failure);
}

bool CreateNewFile(const Directory& directory, const std::string& name, const std::string& text) {
  const int folder = DescriptorOf(directory);
  UniqueFd fd(
      openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.IsOpen()) return false;
  GiveFileToDirectoryOwner(fd.Get(), folder);
  if (WriteAll(fd.Get(), text.data(), text.size())) return true;
  // The file is this run's own, and a part of it would be left for nothing.
  unlinkat(folder, name.c_str(), 0);
  return false;
}

}  // namespace platform
