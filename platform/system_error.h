// SystemError holds the failure of one system call as the system reported
// it: errno on POSIX, GetLastError() on Windows. It is taken where the call
// failed and travels with the failure, so that a message can give the
// system's reason however many calls came between.

#ifndef KESTROVA_PLATFORM_SYSTEM_ERROR_H_
#define KESTROVA_PLATFORM_SYSTEM_ERROR_H_

#include <string>

namespace platform {

// A file call's failure as the system reported it.
class SystemError {
 public:
  // The failure of the calling thread's last system call.
  static SystemError Last();
  SystemError() = default;
  // The failure of a code as the system gives it: errno on POSIX,
  // GetLastError() on Windows.
  explicit SystemError(long long code) : code_(code) {}

  // Whether it is the failure of that code.
  bool Is(long long code) const { return code_ == code; }

  // No file or directory of the name was there.
  bool IsMissing() const;
  // The system ran out of disk space or inodes for a new file.
  bool IsOutOfSpace() const;
  // The process or the system ran out of file descriptors.
  bool IsOutOfDescriptors() const;
  // Another program holds the file open and doesn't share it: on Windows only.
  bool IsHeldByAnotherProgram() const;
  // Whether a system call failed at all: a default one holds no failure.
  bool IsFailure() const { return code_ != 0; }
  // The system's words for the failure.
  std::string Describe() const;
  // The system's words where a call failed; nothing otherwise.
  std::string DescribeFailure() const { return IsFailure() ? Describe() : ""; }
  // The system's words where the process ran out of descriptors, which a
  // message adds; nothing otherwise, which keeps the messages scripts know.
  std::string DescribeShortage() const { return IsOutOfDescriptors() ? Describe() : ""; }

 private:
  long long code_ = 0;
};

}  // namespace platform

#endif  // KESTROVA_PLATFORM_SYSTEM_ERROR_H_
