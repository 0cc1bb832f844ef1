// CzzFile owns one C library stream on a path given at construction, so that
// no stream outlives its owner. It either writes the file in place (Open) or
// writes a replacement that takes the file's place in one step when it is
// closed (OpenReplacement), so that readers never see a half-written file.

#ifndef KESTROVA_ZZ_FILE_H_
#define KESTROVA_ZZ_FILE_H_

#include <cstddef>
#include <cstdio>

#include "zz_string.h"

class CzzFile {
 public:
  explicit CzzFile(const char* path);
  CzzFile(CzzFile&& other) noexcept;
  CzzFile(const CzzFile&) = delete;
  CzzFile& operator=(const CzzFile&) = delete;
  CzzFile& operator=(CzzFile&&) = delete;
  // Closes an open stream; a replacement that was not closed is discarded.
  ~CzzFile();

  // Both raise CzzException 2053 when the stream can't be opened and do nothing
  // when the file is already open. A replacement can't be opened where the file
  // exists but may not be written.
  void Open(const char* mode);
  void OpenReplacement(const char* mode);

  // Raises 2054 when the file is not open and 2055 when not every byte was written.
  std::size_t Write(const void* buffer, std::size_t length);

  // Hands the buffered bytes to the system, so that a full disk is reported
  // here rather than at Close. Raises 2054 when not open and 2055 when it fails.
  void Flush();

  // Flushes and closes the stream, then puts a replacement in the file's place.
  // Raises 2055 when any of that fails; a failed replacement is removed and the
  // file keeps its earlier content.
  void Close();

  const CzzString& GetPath() const { return path_; }

 private:
  [[noreturn]] void RaiseOpenFailure(int line) const;
  [[noreturn]] void RaiseNotOpen(int line) const;
  [[noreturn]] void RaiseWriteFailure(int line) const;

  std::FILE* stream_ = nullptr;
  CzzString path_;
  CzzString mode_ = "rb";
  // The temporary file that Close moves over path_; empty for an Open in place.
  std::string replacement_;
  bool open_ = false;
};

#endif  // KESTROVA_ZZ_FILE_H_
