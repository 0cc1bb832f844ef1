// A directory opened once for the length of a run, so that every file of the
// run is found in that one directory, even when the path that named it is
// switched to another directory meanwhile.

#ifndef KESTROVA_PLATFORM_DIRECTORY_H_
#define KESTROVA_PLATFORM_DIRECTORY_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "system_error.h"

namespace platform {

// Joins a directory and a file name.
extern const char kPathSeparator[];

// The line end of the text files that this platform writes.
extern const char kLineEnd[];

// The path of the file name in the directory at path, as a run prints it.
inline std::string JoinPath(const std::string& path, const std::string& name) {
  return path + kPathSeparator + name;
}

class Directory {
 public:
  // Opens the directory at path; IsOpen() is false when there is none to open.
  explicit Directory(std::string path);
  // Takes over handle, a directory already opened, which path names in messages.
  Directory(std::string path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  ~Directory();
  Directory(Directory&& other) noexcept
      : path_(std::move(other.path_)),
        handle_(std::exchange(other.handle_, kNoHandle)),
        failure_(other.failure_) {}
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  Directory& operator=(Directory&&) = delete;

  bool IsOpen() const { return handle_ != kNoHandle; }
  // Why the directory couldn't be opened.
  const SystemError& GetFailure() const { return failure_; }
  const std::string& GetPath() const { return path_; }
  // The path of a file in the directory, as messages name it.
  std::string PathOf(const std::string& name) const { return JoinPath(path_, name); }
  // The open directory's descriptor on POSIX, its handle on Windows.
  std::intptr_t GetHandle() const { return handle_; }
  // Whether both are open on one directory, however their paths name it.
  bool IsSameAs(const Directory& other) const;

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  std::string path_;
  std::intptr_t handle_ = kNoHandle;
  SystemError failure_;
};

enum class FileState { kRegular, kMissing, kUnreadable };

// Whether name is a regular file of the directory, following links, without
// opening it: a FIFO or a device in its place is kUnreadable, so no run waits on
// it. Any failure other than a missing file is kUnreadable too, and
// SystemError::Last() then tells its reason: a directory's too, but no other
// file's that is not a regular one.
FileState ProbeFile(const Directory& directory, const std::string& name);

// Reads a regular file into text, but no more than limit + 1 bytes, so that a
// file of more than limit bytes shows without taking its size in memory.
// kMissing only when no file of that name exists; any other failure, or a file
// that is not a regular one, is kUnreadable, and SystemError::Last() then
// tells a failed call's reason, or that a directory is one.
FileState ReadWholeFile(const Directory& directory, const std::string& name, std::string* text,
                        std::size_t limit);

// Makes name in the directory with the text, in the platform's text mode,
// unless anything of that name, a link too, is there already. The file system
// itself decides, not the view of the directory that this machine may have
// kept while another machine made the file. Returns whether it made the file.
bool CreateNewFile(const Directory& directory, const std::string& name, const std::string& text);

}  // namespace platform

#endif  // KESTROVA_PLATFORM_DIRECTORY_H_
