// CzzFile owns one file that a run writes and reports its failures, each with
// the file's path. It either writes the file in place through a C library
// stream (Open), or writes a replacement that takes the file's place in one
// step (OpenReplacement), so that readers never see a half-written file.

#ifndef KESTROVA_ZZ_FILE_H_
#define KESTROVA_ZZ_FILE_H_

#include <cstddef>
#include <cstdio>
#include <memory>

#include "../platform/atomic_file.h"
#include "../platform/directory.h"
#include "zz_string.h"

class CzzFile {
 public:
  explicit CzzFile(const char* path);
  // The file name in directory; only such a file can be replaced.
  CzzFile(const platform::Directory& directory, const char* name);
  CzzFile(CzzFile&& other) noexcept;
  CzzFile(const CzzFile&) = delete;
  CzzFile& operator=(const CzzFile&) = delete;
  CzzFile& operator=(CzzFile&&) = delete;
  // Closes an open stream; a replacement that was not committed is discarded.
  ~CzzFile();

  // Both raise CzzException 2053 when the file can't be opened and do nothing
  // when it is already open. A replacement, written to the temporary file of
  // the given name, can't be opened where the file exists but may not be
  // written; where the disk has no room for the temporary file, that is a
  // failed write (2055) with the system's reason.
  void Open(const char* mode);
  void OpenReplacement(const char* mode, const char* temporaryName);

  // Raises 2054 when the file is not open and 2055 when not every byte was written.
  std::size_t Write(const void* buffer, std::size_t length);

  // Ends a replacement's content, so that any failure to write it is reported
  // here, before it replaces anything. Raises 2054 when not open and 2055 when
  // writing fails.
  void Finish(platform::Durability durability);

  // Puts a replacement in the file's place, finishing it first where that
  // wasn't done. Raises 2054 when no replacement is open, 2055 when writing or
  // replacing fails, and 2059 where another program held the file open for
  // longer than the replacement waits; a replacement that failed is removed and
  // the file keeps its earlier content.
  void Commit();

  // Closes the stream, raising 2055 when its writes fail; a replacement is
  // discarded, and the file keeps its earlier content. Does nothing when
  // nothing is open.
  void Close();

  const CzzString& GetPath() const { return path_; }
  // Why the last OpenReplacement failed, where a system call failed.
  const platform::SystemError& GetOpenFailure() const { return open_failure_; }

 private:
  [[noreturn]] void RaiseOpenFailure(int line) const;
  [[noreturn]] void RaiseNotOpen(int line) const;
  [[noreturn]] void RaiseWriteFailure(int line) const;
  [[noreturn]] void RaiseWriteFailure(int line, const platform::SystemError& failure) const;
  void CloseStream();
  // A finished replacement takes no more writes and waits to be committed.
  bool IsFinished() const { return replacement_ != nullptr && !replacement_->IsOpen(); }

  std::FILE* stream_ = nullptr;
  CzzString path_;
  CzzString mode_ = "rb";
  // The directory and name of a file that can be replaced, and its replacement
  // while one is open.
  const platform::Directory* directory_ = nullptr;
  CzzString name_;
  std::unique_ptr<platform::AtomicFile> replacement_;
  platform::SystemError open_failure_;
  bool open_ = false;
};

#endif  // KESTROVA_ZZ_FILE_H_
