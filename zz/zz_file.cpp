#include "zz_file.h"

#include <utility>

#include "zz_exception.h"

namespace {
const char kUnit[] = "zz_file";
}  // namespace

CzzFile::CzzFile(const char* path) : path_(path) {}

CzzFile::CzzFile(const platform::Directory& directory, const char* name)
    : path_(directory.PathOf(name)), directory_(&directory), name_(name) {}

CzzFile::CzzFile(CzzFile&& other) noexcept
    : stream_(other.stream_),
      path_(std::move(other.path_)),
      mode_(std::move(other.mode_)),
      directory_(other.directory_),
      name_(std::move(other.name_)),
      replacement_(std::move(other.replacement_)),
      open_failure_(other.open_failure_),
      open_(other.open_) {
  other.stream_ = nullptr;
  other.open_ = false;
}

CzzFile::~CzzFile() {
  if (open_ && stream_ != nullptr) std::fclose(stream_);
}

void CzzFile::Open(const char* mode) {
  if (open_) return;
  mode_ = mode;
  stream_ = std::fopen(path_.c_str(), mode);
  if (stream_ == nullptr) RaiseOpenFailure(__LINE__);
  open_ = true;
}

void CzzFile::OpenReplacement(const char* mode, const char* temporaryName) {
  if (open_) return;
  mode_ = mode;
  if (directory_ == nullptr) RaiseOpenFailure(__LINE__);
  replacement_ = std::make_unique<platform::AtomicFile>(*directory_, name_, temporaryName, mode);
  if (!replacement_->IsOpen()) {
    open_failure_ = replacement_->GetFailure();
    replacement_.reset();
    // A file system without room for one more file fails the write of the new
    // content, whatever the file's permissions.
    if (open_failure_.IsOutOfSpace()) RaiseWriteFailure(__LINE__, open_failure_);
    RaiseOpenFailure(__LINE__);
  }
  open_ = true;
}

std::size_t CzzFile::Write(const void* buffer, std::size_t length) {
  if (!open_ || IsFinished()) RaiseNotOpen(__LINE__);
  if (replacement_ != nullptr) {
    if (!replacement_->Write(buffer, length)) RaiseWriteFailure(__LINE__);
    return length;
  }
  const std::size_t written = std::fwrite(buffer, 1, length, stream_);
  if (written != length) RaiseWriteFailure(__LINE__);
  return written;
}

void CzzFile::Finish(platform::Durability durability) {
  if (!open_ || replacement_ == nullptr || IsFinished()) RaiseNotOpen(__LINE__);
  if (!replacement_->Finish(durability)) {
    open_ = false;
    replacement_.reset();
    RaiseWriteFailure(__LINE__);
  }
}

void CzzFile::Close() {
  if (!open_) return;
  open_ = false;
  if (replacement_ != nullptr) {
    replacement_.reset();
  } else {
    CloseStream();
  }
}

void CzzFile::CloseStream() {
  // Flushing reports the write errors that buffering held back. fclose flushes
  // too, but not every C library reports a failure of that flush (Wine's doesn't).
  const bool flushed = std::fflush(stream_) == 0;
  if (std::fclose(stream_) != 0 || !flushed) RaiseWriteFailure(__LINE__);
}

void CzzFile::Commit() {
  if (!open_ || replacement_ == nullptr) RaiseNotOpen(__LINE__);
  open_ = false;
  const std::unique_ptr<platform::AtomicFile> replacement = std::move(replacement_);
  const bool written =
      !replacement->IsOpen() || replacement->Finish(platform::Durability::kVolatile);
  if (!written) RaiseWriteFailure(__LINE__);
  if (replacement->Commit()) return;
  const platform::SystemError& failure = replacement->GetFailure();
  if (failure.IsHeldByAnotherProgram()) {
    throw CzzException(__LINE__, kUnit, kHeldFileError,
                       zzFormat("Couldn't replace file %s, held open by another program: %s",
                                path_.c_str(), failure.Describe().c_str()));
  }
  RaiseWriteFailure(__LINE__);
}

// The mode is the one the failed open was given, stored before the attempt.
// A run that ran out of descriptors says so; any other failure keeps
// the message that scripts know.
void CzzFile::RaiseOpenFailure(int line) const {
  CzzString message = zzFormat("Couldn't open file %s (%s)", path_.c_str(), mode_.c_str());
  if (open_failure_.IsOutOfDescriptors()) message += ": " + open_failure_.Describe();
  throw CzzException(line, kUnit, kOpenError, message);
}

void CzzFile::RaiseNotOpen(int line) const {
  throw CzzException(line, kUnit, kNotOpenError, zzFormat("File not opened %s", path_.c_str()));
}

void CzzFile::RaiseWriteFailure(int line) const {
  throw CzzException(line, kUnit, kWriteError, zzFormat("Couldn't write file %s", path_.c_str()));
}

void CzzFile::RaiseWriteFailure(int line, const platform::SystemError& failure) const {
  throw CzzException(
      line, kUnit, kWriteError,
      zzFormat("Couldn't write file %s: %s", path_.c_str(), failure.Describe().c_str()));
}
