// AtomicFile writes the new content of a file into a temporary file beside it
// and then puts it in the file's place in one step, so that a reader sees the
// old or the new content whatever happens to the writer. A replacement that is
// not committed is removed by the destructor, and the file keeps its content,
// and so does a file that already holds exactly the new content: a build that
// watches it sees no change where there is none.

#ifndef KESTROVA_PLATFORM_ATOMIC_FILE_H_
#define KESTROVA_PLATFORM_ATOMIC_FILE_H_

#include <cstddef>
#include <memory>
#include <string>

#include "directory.h"
#include "file_link.h"

namespace platform {

// Whether a committed file must survive a power cut, or only a crash of the run.
enum class Durability { kVolatile, kDurable };

// How many names a temporary file tries: its own, then "-1" to "-7" before its
// extension, for where its own is held by what no run left, such as a directory.
const int kTemporaryNames = 8;

inline std::string TemporaryName(const std::string& name, int n) {
  if (n == 0) return name;
  const std::size_t dot = name.rfind('.');
  const std::size_t stem = dot == std::string::npos ? name.size() : dot;
  return name.substr(0, stem) + "-" + std::to_string(n) + name.substr(stem);
}

class AtomicFile {
 public:
  // Starts replacing name in directory. Where name is a symbolic link that the
  // run may follow (see FollowLinks), the file it ends at is replaced, so the
  // link stays a link. The temporary file has a fixed name, so a killed run's
  // leftover is simply replaced by the next run; callers hold the lock of the
  // directory it is made in, so that only one run at a time uses that name.
  // Where something that is no file of a run holds the name, such as a
  // directory, the next free of a few numbered names is taken instead. A mode
  // without 'b' writes "\n" as the platform's line end. IsOpen() is false when
  // the file exists but may not be written, has no write permission bits (for
  // root too), or the temporary file can't be made, and again once the
  // replacement is finished.
  AtomicFile(const Directory& directory, const std::string& name, const char* temporaryName,
             const char* mode);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  bool IsOpen() const;
  // Why the replacement couldn't be opened, written, finished or committed,
  // taken at the system call that failed.
  const SystemError& GetFailure() const { return failure_; }

  // Each returns false on failure; the file then keeps its earlier content.
  bool Write(const void* data, std::size_t size);
  // Ends the new content; a durable one is on the disk when this returns, and
  // its directory is synced when it is committed. Where the file already holds
  // the same bytes, the replacement is dropped here and the file left untouched.
  bool Finish(Durability durability);
  // Puts the finished replacement in the file's place, unless it was dropped.
  // On Windows a file that another program holds open is waited for, up to ten
  // seconds.
  bool Commit();

 private:
  void Discard();
  // Puts a durable replacement's content on the disk, then closes it.
  bool SyncAndClose();
  // Whether the temporary file's name still leads to the run's own.
  bool IsOwnTemporary() const;
  // Whether the file to be replaced holds exactly content_ already.
  bool TargetHoldsContent() const;

  // Where the replaced file is: the directory that holds it and its name there.
  LinkEnd target_;
  // The temporary file's name in the target's directory.
  std::string temporaryName_;
  // The temporary file as the platform keeps it: defined by each platform's unit.
  struct Temporary;
  std::unique_ptr<Temporary> temporary_;
  SystemError failure_;
  // The bytes of the replacement as the file would hold them; they are a few
  // hundred bytes, so keeping them costs less than reading the file back.
  std::string content_;
  bool finished_ = false;
  bool unchanged_ = false;
  Durability durability_ = Durability::kVolatile;
};

}  // namespace platform

#endif  // KESTROVA_PLATFORM_ATOMIC_FILE_H_
