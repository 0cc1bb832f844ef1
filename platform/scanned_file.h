// A file opened only to be read through, whatever the path turns out to be:
// opening never waits (a FIFO without a writer, a device), and the kind of
// file is known before the first read, so that only regular files are read.

#ifndef KESTROVA_PLATFORM_SCANNED_FILE_H_
#define KESTROVA_PLATFORM_SCANNED_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "system_error.h"

namespace platform {

class ScannedFile {
 public:
  enum class Kind { kRegular, kDirectory, kOther };

  // Opens the file at path for reading, without waiting on it; a failure is
  // kept in GetOpenFailure.
  explicit ScannedFile(const std::string& path);
  ~ScannedFile();
  ScannedFile(const ScannedFile&) = delete;
  ScannedFile& operator=(const ScannedFile&) = delete;

  bool IsOpen() const;
  const SystemError& GetOpenFailure() const { return openFailure_; }
  Kind GetKind() const { return kind_; }
  // The size when opened, of a regular file.
  std::uint64_t GetSize() const { return size_; }

  // Reads up to size bytes at offset into into: the count read, 0 at the end
  // of the file, or -1 with the failure in failure.
  long long ReadAt(std::uint64_t offset, char* into, std::size_t size, SystemError& failure) const;

 private:
  struct System;
  std::unique_ptr<System> system_;
  SystemError openFailure_;
  Kind kind_ = Kind::kOther;
  std::uint64_t size_ = 0;
};

}  // namespace platform

#endif  // KESTROVA_PLATFORM_SCANNED_FILE_H_
