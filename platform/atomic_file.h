// AtomicFile writes the new content of a file into a temporary file beside it
// and then puts it in the file's place in one step, so that a reader sees the
// old or the new content whatever happens to the writer. A replacement that is
// not committed is removed by the destructor, and the file keeps its content,
// and so does a file that already holds exactly the new content: a build that
// watches it sees no change where there is none.

#ifndef KESTROVA_PLATFORM_ATOMIC_FILE_H_
#define KESTROVA_PLATFORM_ATOMIC_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "directory.h"

namespace platform {

// Whether a committed file must survive a power cut, or only a crash of the run.
enum class Durability { kVolatile, kDurable };

class AtomicFile {
 public:
  // Starts replacing name in directory. Where name is a symbolic link, the file
  // it ends at is replaced, so the link stays a link. The temporary file has a
  // fixed name, so a killed run's leftover is simply replaced by the next run;
  // callers make sure that only one run at a time uses that name. A mode without
  // 'b' writes "\n" as the platform's line end. IsOpen() is false when the file
  // exists but may not be written, or the temporary file can't be made, and
  // again once the replacement is finished.
  AtomicFile(const Directory& directory, std::string name, const char* temporaryName,
             const char* mode);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }

  // Each returns false on failure; the file then keeps its earlier content.
  bool Write(const void* data, std::size_t size);
  // Ends the new content; a durable one is on the disk when this returns, and
  // its directory is synced when it is committed. Where the file already holds
  // the same bytes, the replacement is dropped here and the file left untouched.
  bool Finish(Durability durability);
  // Puts the finished replacement in the file's place, unless it was dropped.
  bool Commit();

 private:
  void Discard();
  // Whether the file to be replaced holds exactly content_ already.
  bool TargetHoldsContent() const;

  // The directory that holds the file that is replaced, the file's name and the
  // temporary file's name in it: a descriptor and plain names on POSIX, unused
  // and full paths on Windows.
  std::intptr_t directory_ = -1;
  bool ownsDirectory_ = false;
  std::string target_;
  std::string temporary_;
  int fd_ = -1;
  // The bytes of the replacement as the file would hold them; they are a few
  // hundred bytes, so keeping them costs less than reading the file back.
  std::string content_;
  // Whether "\n" is written as "\r\n", as a Windows text file writes it.
  bool textMode_ = false;
  bool finished_ = false;
  bool unchanged_ = false;
  Durability durability_ = Durability::kVolatile;
};

}  // namespace platform

#endif  // KESTROVA_PLATFORM_ATOMIC_FILE_H_
