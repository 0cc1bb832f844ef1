#include "zz_file.h"

#include <utility>

#include "../platform/filesystem.h"
#include "zz_exception.h"

namespace {
const char kUnit[] = "zz_file";
const int kOpenError = 2053;
const int kNotOpenError = 2054;
const int kWriteError = 2055;
}  // namespace

CzzFile::CzzFile(const char* path) : path_(path) {}

CzzFile::CzzFile(CzzFile&& other) noexcept
    : stream_(other.stream_),
      path_(std::move(other.path_)),
      mode_(std::move(other.mode_)),
      replacement_(std::move(other.replacement_)),
      open_(other.open_) {
  other.stream_ = nullptr;
  other.open_ = false;
}

CzzFile::~CzzFile() {
  if (!open_) return;
  std::fclose(stream_);
  if (!replacement_.empty()) platform::RemoveFile(replacement_.c_str());
}

void CzzFile::Open(const char* mode) {
  if (open_) return;
  mode_ = mode;
  replacement_.clear();
  stream_ = std::fopen(path_.c_str(), mode);
  if (stream_ == nullptr) RaiseOpenFailure(__LINE__);
  open_ = true;
}

void CzzFile::OpenReplacement(const char* mode) {
  if (open_) return;
  mode_ = mode;
  stream_ = platform::OpenReplacement(path_.c_str(), mode, &replacement_);
  if (stream_ == nullptr) RaiseOpenFailure(__LINE__);
  open_ = true;
}

std::size_t CzzFile::Write(const void* buffer, std::size_t length) {
  if (!open_) RaiseNotOpen(__LINE__);
  const std::size_t written = std::fwrite(buffer, 1, length, stream_);
  if (written != length) RaiseWriteFailure(__LINE__);
  return written;
}

void CzzFile::Flush() {
  if (!open_) RaiseNotOpen(__LINE__);
  if (std::fflush(stream_) != 0) RaiseWriteFailure(__LINE__);
}

void CzzFile::Close() {
  if (!open_) return;
  open_ = false;
  // Flushing reports the write errors that buffering held back. fclose flushes
  // too, but not every C library reports a failure of that flush (Wine's doesn't).
  const bool flushed = std::fflush(stream_) == 0;
  bool written = std::fclose(stream_) == 0 && flushed;
  if (!replacement_.empty()) {
    written = written && platform::ReplaceFile(replacement_.c_str(), path_.c_str());
    if (!written) platform::RemoveFile(replacement_.c_str());
    replacement_.clear();
  }
  if (!written) RaiseWriteFailure(__LINE__);
}

// The mode is the one the failed open was given, stored before the attempt.
void CzzFile::RaiseOpenFailure(int line) const {
  throw CzzException(line, kUnit, kOpenError,
                     zzFormat("Couldn't open file %s (%s)", path_.c_str(), mode_.c_str()));
}

void CzzFile::RaiseNotOpen(int line) const {
  throw CzzException(line, kUnit, kNotOpenError, zzFormat("File not opened %s", path_.c_str()));
}

void CzzFile::RaiseWriteFailure(int line) const {
  throw CzzException(line, kUnit, kWriteError, zzFormat("Couldn't write file %s", path_.c_str()));
}
