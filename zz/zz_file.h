// CzzFile owns the replacement of one file that a run writes and reports its
// failures, each with the file's path and, as the exception's reason, the
// system's words from the call that failed: the new content is written beside the
// file and takes its place in one step (Commit), so that readers never see a
// half-written file.

#ifndef KESTROVA_ZZ_FILE_H_
#define KESTROVA_ZZ_FILE_H_

#include <cstddef>
#include <memory>

#include "../platform/system_error.h"
#include "zz_string.h"

// The support library leans on the platform layer in its code, not in its
// header: the header only names it, but for SystemError, which it holds and
// which stands alone.
namespace platform {
class AtomicFile;
class Directory;
enum class Durability;
}  // namespace platform

class CzzFile {
 public:
  // The file name in directory, which must outlive the file.
  CzzFile(const platform::Directory& directory, const char* name);
  CzzFile(CzzFile&& other) noexcept;
  CzzFile(const CzzFile&) = delete;
  CzzFile& operator=(const CzzFile&) = delete;
  CzzFile& operator=(CzzFile&&) = delete;
  // A replacement that was not committed is discarded.
  ~CzzFile();

  // Opens the replacement, written to the temporary file of the given name
  // beside the file; does nothing when it is already open. Returns false, with
  // GetOpenFailure() telling why, when it can't be opened, as where the file
  // exists but may not be written; where the disk has no room for the
  // temporary file, that is a failed write: raises kUnwritableFile with the system's
  // reason.
  bool TryOpenReplacement(const char* mode, const char* temporaryName);

  // As TryOpenReplacement, raising kUnopenableFile where that returns false.
  void OpenReplacement(const char* mode, const char* temporaryName);

  // Raises kNotOpen when the replacement is not open and kUnwritableFile when not every byte
  // was written.
  std::size_t Write(const void* buffer, std::size_t length);

  // Ends the replacement's content, so that any failure to write it is
  // reported here, before it replaces anything. Raises kNotOpen when not open and
  // kUnwritableFile when writing fails.
  void Finish(platform::Durability durability);

  // Puts the replacement in the file's place, finishing it first where that
  // wasn't done. Raises kNotOpen when no replacement is open, kUnwritableFile when writing or
  // replacing fails, and kHeldFile where another program held the file open for
  // longer than the replacement waits; a replacement that failed is removed and
  // the file keeps its earlier content.
  void Commit();

  // Discards the replacement, and the file keeps its earlier content. Does
  // nothing when nothing is open.
  void Close();

  const CzzString& GetPath() const { return path_; }
  // Why the last OpenReplacement failed, where a system call failed.
  const platform::SystemError& GetOpenFailure() const { return open_failure_; }

 private:
  // A finished replacement takes no more writes and waits to be committed.
  bool IsWritable() const;

  CzzString path_;
  // The mode of the last OpenReplacement, which its failure names.
  CzzString mode_ = "rb";
  const platform::Directory* directory_;
  CzzString name_;
  std::unique_ptr<platform::AtomicFile> replacement_;
  platform::SystemError open_failure_;
};

#endif  // KESTROVA_ZZ_FILE_H_
