// Writing a file on Windows: WriteAll writes the whole of a buffer to a
// handle, as its namesake in unique_fd-posix.h does to a descriptor, and
// AppendWithLineEnds gives text the line ends that a text file here holds.

#ifndef KESTROVA_PLATFORM_FILE_WRITE_WIN32_H_
#define KESTROVA_PLATFORM_FILE_WRITE_WIN32_H_

#include <windows.h>

#include <cstddef>
#include <string>

#include "directory.h"

namespace platform {

// The most that one write is asked for: what a DWORD counts, with room to spare.
const DWORD kLargestWrite = 0x40000000u;

// Writes all of data to file, in as many writes as it takes; false when one
// fails, with the last error saying why. A write to a disk file writes
// everything or fails; one that wrote less without failing, as Wine's does at
// a file size limit, is taken for a full disk, as the C library takes it.
inline bool WriteAll(HANDLE file, const char* data, std::size_t size) {
  while (size > 0) {
    const DWORD chunk = size > kLargestWrite ? kLargestWrite : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file, data, chunk, &written, nullptr)) return false;
    if (written < chunk) {
      SetLastError(ERROR_DISK_FULL);
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

// Appends text to *lines with each "\n" ended as this platform ends a line.
inline void AppendWithLineEnds(const char* text, std::size_t size, std::string* lines) {
  for (std::size_t i = 0; i < size; ++i) {
    if (text[i] == '\n') {
      lines->append(kLineEnd);
    } else {
      lines->push_back(text[i]);
    }
  }
}

}  // namespace platform

#endif  // KESTROVA_PLATFORM_FILE_WRITE_WIN32_H_
