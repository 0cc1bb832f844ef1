#include <windows.h>

#include <cstring>
#include <memory>

#include "atomic_file.h"
#include "file_write-win32.h"
#include "handle-win32.h"
#include "held_file-win32.h"

namespace platform {

namespace {

// Whether target is missing or a file that may be written; where it is
// neither, *failure says why, taken at the call that told.
bool MayBeReplaced(const std::string& target, SystemError* failure) {
  const DWORD attributes = GetFileAttributesA(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const SystemError looked = SystemError::Last();
    if (looked.Is(ERROR_FILE_NOT_FOUND)) return true;
    *failure = looked;
    return false;
  }
  // The attribute refuses a read-only file to every user, administrators too,
  // also where the system only maps it onto permission bits that root ignores.
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    *failure = SystemError(ERROR_ACCESS_DENIED);
    return false;
  }
  // Opening for writing without truncating asks the access control list and
  // leaves the file as it is.
  const Handle file(CreateFileA(target.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.IsOpen()) return true;
  const SystemError opened = SystemError::Last();
  // Held open by another process, not refused: the replace waits for it.
  if (opened.Is(ERROR_SHARING_VIOLATION)) return true;
  *failure = opened;
  return false;
}

// A new file that no child process inherits, shared for reading and writing
// as the C library shares the files it opens. Where it can't be made,
// *failure says why.
Handle CreateTemporaryAt(const std::string& path, SystemError* failure) {
  if (!DeleteFileA(path.c_str())) {
    const SystemError deleted = SystemError::Last();
    if (!deleted.Is(ERROR_FILE_NOT_FOUND)) {
      *failure = deleted;
      return Handle();
    }
  }
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) *failure = SystemError::Last();
  return Handle(file);
}

// Makes the temporary file anew under the first of its names that is free or
// holds a killed run's leftover; sets *name to the name it took. Where none
// can be made, *failure says why.
Handle CreateTemporary(const Directory& directory, const std::string& temporaryName,
                       std::string* name, SystemError* failure) {
  for (int number = 0; number < kTemporaryNames; ++number) {
    *name = TemporaryName(temporaryName, number);
    const DWORD attributes = GetFileAttributesA(directory.PathOf(*name).c_str());
    // A directory of the name is no run's leftover and leaves it to the next.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      continue;
    }
    return CreateTemporaryAt(directory.PathOf(*name), failure);
  }
  // Every name is a directory's, which a new file is refused as the system
  // refuses one over a directory.
  *failure = SystemError(ERROR_ACCESS_DENIED);
  return Handle();
}

// Moves source over target; returns the move's failure, none where it moved.
SystemError Move(const std::string& source, const std::string& target, Durability durability) {
  // Write-through returns only once the move is on the disk.
  const DWORD flags =
      MOVEFILE_REPLACE_EXISTING | (durability == Durability::kDurable ? MOVEFILE_WRITE_THROUGH : 0);
  return RetryWhileHeld([&] {
    if (MoveFileExA(source.c_str(), target.c_str(), flags)) return SystemError();
    // A directory or a read-only file put in the target's place denies access
    // for good, not for a moment, and is no file held by another program. The
    // move's own failure is kept otherwise.
    const SystemError moved = SystemError::Last();
    SystemError refused;
    return moved.Is(ERROR_ACCESS_DENIED) && !MayBeReplaced(target, &refused)
               ? SystemError(ERROR_ALREADY_EXISTS)
               : moved;
  });
}

}  // namespace

// The temporary file while it is written, and how its text is written.
struct AtomicFile::Temporary {
  Handle file;
  // Whether "\n" is written as "\r\n", as a Windows text file writes it.
  bool textMode = false;
};

AtomicFile::AtomicFile(const Directory& directory, const std::string& name,
                       const char* temporaryName, const char* mode)
    : target_(FollowLinks(directory, name)), temporary_(std::make_unique<Temporary>()) {
  temporary_->textMode = std::strchr(mode, 'b') == nullptr;
  if (!MayBeReplaced(target_.GetDirectory().PathOf(target_.GetName()), &failure_)) return;
  temporary_->file =
      CreateTemporary(target_.GetDirectory(), temporaryName, &temporaryName_, &failure_);
}

AtomicFile::~AtomicFile() { Discard(); }

bool AtomicFile::IsOpen() const { return temporary_->file.IsOpen(); }

void AtomicFile::Discard() {
  const bool written = temporary_->file.IsOpen();
  temporary_->file.Reset();
  if (written || finished_) DeleteFileA(target_.GetDirectory().PathOf(temporaryName_).c_str());
  finished_ = false;
}

bool AtomicFile::Write(const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  const std::size_t at = content_.size();
  if (temporary_->textMode) {
    AppendWithLineEnds(bytes, size, &content_);
  } else {
    content_.append(bytes, size);
  }
  if (!IsOpen()) return false;
  if (!WriteAll(temporary_->file.Get(), content_.data() + at, content_.size() - at)) {
    failure_ = SystemError::Last();
    return false;
  }
  return true;
}

bool AtomicFile::TargetHoldsContent() const {
  const Handle opened(CreateFileA(target_.GetDirectory().PathOf(target_.GetName()).c_str(),
                                  GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!opened.IsOpen()) return false;
  const HANDLE file = opened.Get();
  LARGE_INTEGER size;
  bool same =
      GetFileSizeEx(file, &size) && static_cast<ULONGLONG>(size.QuadPart) == content_.size();
  std::string held(content_.size(), '\0');
  DWORD got = 0;
  same = same && ReadFile(file, held.data(), static_cast<DWORD>(held.size()), &got, nullptr) &&
         got == held.size() && held == content_;
  return same;
}

bool AtomicFile::SyncAndClose() {
  const bool flushed =
      durability_ == Durability::kVolatile || FlushFileBuffers(temporary_->file.Get());
  if (!flushed) failure_ = SystemError::Last();
  const bool closed = temporary_->file.Close();
  if (flushed && !closed) failure_ = SystemError::Last();
  return flushed && closed;
}

bool AtomicFile::Commit() {
  if (unchanged_) return true;
  if (!finished_) return false;
  const Directory& directory = target_.GetDirectory();
  const SystemError moveFailure =
      Move(directory.PathOf(temporaryName_), directory.PathOf(target_.GetName()), durability_);
  if (moveFailure.IsFailure()) {
    failure_ = moveFailure;
    Discard();
    return false;
  }
  finished_ = false;
  return true;
}

}  // namespace platform
