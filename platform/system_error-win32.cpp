/*
 * Maps GetLastError codes onto SystemError's questions about missing files, full disks, descriptor
 * shortage and held files, and turns a code into the system's own message, trimmed at its end.
 */
#include <windows.h>

#include <string>

#include "held_file-win32.h"
#include "system_error.h"

namespace platform {

SystemError SystemError::Last() { return SystemError(GetLastError()); }

bool SystemError::IsMissing() const {
  return code_ == ERROR_FILE_NOT_FOUND || code_ == ERROR_PATH_NOT_FOUND;
}

bool SystemError::IsOutOfSpace() const {
  return code_ == ERROR_DISK_FULL || code_ == ERROR_HANDLE_DISK_FULL;
}

bool SystemError::IsOutOfDescriptors() const { return code_ == ERROR_TOO_MANY_OPEN_FILES; }

// Which codes mean a file held by another program is left to IsHeldFileError.
bool SystemError::IsHeldByAnotherProgram() const {
  return IsHeldFileError(static_cast<DWORD>(code_));
}

std::string SystemError::Describe() const {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code_), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates text itself; a length of 0 means it
  // gave no words for the code, so code 1234 reads "error 1234".
  std::string described = length > 0 ? std::string(text, length) : "error " + std::to_string(code_);
  LocalFree(text);
  // Without the line end and the full stop the system puts after its words.
  while (!described.empty() && (described.back() == '\n' || described.back() == '\r' ||
                                described.back() == '.' || described.back() == ' ')) {
    described.pop_back();
  }
  return described;
}

}  // namespace platform
