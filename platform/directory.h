// A directory opened once for the length of a run, so that every file of the
// run is found in that one directory, even when the path that named it is
// switched to another directory meanwhile.

#ifndef KESTROVA_PLATFORM_DIRECTORY_H_
#define KESTROVA_PLATFORM_DIRECTORY_H_

#include <cstddef>
#include <memory>
#include <string>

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
  // The open directory as the platform holds it: its descriptor on POSIX
  // (directory_fd-posix.h), its handle on Windows.
  struct Opened;

  // Opens the directory at path; IsOpen() is false when there is none to open.
  explicit Directory(std::string path);
  // Takes over opened, a directory already opened, which path names in messages.
  Directory(std::string path, std::unique_ptr<Opened> opened);
  ~Directory();
  // Leaves other closed.
  Directory(Directory&& other) noexcept;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  Directory& operator=(Directory&&) = delete;

  bool IsOpen() const { return opened_ != nullptr; }
  // Why the directory couldn't be opened.
  const SystemError& GetFailure() const { return failure_; }
  const std::string& GetPath() const { return path_; }
  // The path of a file in the directory, as messages name it.
  std::string PathOf(const std::string& name) const { return JoinPath(path_, name); }
  // The open directory; only while IsOpen().
  const Opened& GetOpened() const { return *opened_; }
  // Whether both are open on one directory, however their paths name it.
  bool IsSameAs(const Directory& other) const;

 private:
  std::string path_;
  std::unique_ptr<Opened> opened_;
  SystemError failure_;
};

// Whether both paths lead to one file, following links, as the file's
// identity tells; false where either can't be looked at.
bool NameTheSameFile(const std::string& first, const std::string& second);

enum class FileState { kRegular, kMissing, kUnreadable };

// Whether name is a regular file of the directory, following links, without
// opening it: a FIFO or a device in its place is kUnreadable, so no run waits on
// it. Any failure other than a missing file is kUnreadable too, and *failure,
// where given, then tells its reason: a directory's too, but no other file's
// that is not a regular one.
FileState ProbeFile(const Directory& directory, const std::string& name,
                    SystemError* failure = nullptr);

// Reads a regular file into text, but no more than limit + 1 bytes, so that a
// file of more than limit bytes shows without taking its size in memory.
// kMissing only when no file of that name exists; any other failure, or a file
// that is not a regular one, is kUnreadable, and *failure then tells a failed
// call's reason, or that a directory is one.
FileState ReadWholeFile(const Directory& directory, const std::string& name, std::string* text,
                        std::size_t limit, SystemError* failure = nullptr);

// Makes name in the directory with the text, in the platform's text mode,
// unless anything of that name, a link too, is there already. The file system
// itself decides, not the view of the directory that this machine may have
// kept while another machine made the file. Returns whether it made the file.
bool CreateNewFile(const Directory& directory, const std::string& name, const std::string& text);

}  // namespace platform

#endif  // KESTROVA_PLATFORM_DIRECTORY_H_
