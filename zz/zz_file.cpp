#include "zz_file.h"

#include <utility>

#include "../platform/atomic_file.h"
#include "../platform/directory.h"
#include "zz_exception.h"

namespace {
const char kUnit[] = "zz_file";
}  // namespace

CzzFile::CzzFile(const platform::Directory& directory, const char* name)
    : path_(directory.PathOf(name)),
      directory_(&directory),
      name_(name),
      open_failure_(std::make_unique<platform::SystemError>()) {}

CzzFile::CzzFile(CzzFile&& other) noexcept = default;

CzzFile::~CzzFile() = default;

const platform::SystemError& CzzFile::GetOpenFailure() const { return *open_failure_; }

void CzzFile::OpenReplacement(const char* mode, const char* temporaryName) {
  if (replacement_ != nullptr) return;
  mode_ = mode;
  replacement_ = std::make_unique<platform::AtomicFile>(*directory_, name_, temporaryName, mode);
  if (!replacement_->IsOpen()) {
    *open_failure_ = replacement_->GetFailure();
    replacement_.reset();
    // A file system without room for one more file fails the write of the new
    // content, whatever the file's permissions.
    if (open_failure_->IsOutOfSpace()) RaiseOutOfSpace(__LINE__, *open_failure_);
    RaiseOpenFailure(__LINE__);
  }
}

std::size_t CzzFile::Write(const void* buffer, std::size_t length) {
  if (!IsWritable()) RaiseNotOpen(__LINE__);
  if (!replacement_->Write(buffer, length)) RaiseWriteFailure(__LINE__, replacement_->GetFailure());
  return length;
}

void CzzFile::Finish(platform::Durability durability) {
  if (!IsWritable()) RaiseNotOpen(__LINE__);
  if (!replacement_->Finish(durability)) {
    const platform::SystemError failure = replacement_->GetFailure();
    replacement_.reset();
    RaiseWriteFailure(__LINE__, failure);
  }
}

void CzzFile::Commit() {
  if (replacement_ == nullptr) RaiseNotOpen(__LINE__);
  const std::unique_ptr<platform::AtomicFile> replacement = std::move(replacement_);
  const bool written =
      !replacement->IsOpen() || replacement->Finish(platform::Durability::kVolatile);
  const platform::SystemError& failure = replacement->GetFailure();
  if (!written) RaiseWriteFailure(__LINE__, failure);
  if (replacement->Commit()) return;
  if (failure.IsHeldByAnotherProgram()) {
    throw CzzException(__LINE__, kUnit, kHeldFileError,
                       zzFormat("Couldn't replace file %s, held open by another program: %s",
                                path_.c_str(), failure.Describe().c_str()),
                       failure.Describe());
  }
  RaiseWriteFailure(__LINE__, failure);
}

void CzzFile::Close() { replacement_.reset(); }

bool CzzFile::IsWritable() const { return replacement_ != nullptr && replacement_->IsOpen(); }

// A run that ran out of descriptors says so; any other failure keeps
// the message that scripts know.
void CzzFile::RaiseOpenFailure(int line) const {
  CzzString message = zzFormat("Couldn't open file %s (%s)", path_.c_str(), mode_.c_str());
  if (open_failure_->IsOutOfDescriptors()) message += ": " + open_failure_->Describe();
  throw CzzException(line, kUnit, kOpenError, message, open_failure_->DescribeFailure());
}

void CzzFile::RaiseNotOpen(int line) const {
  throw CzzException(line, kUnit, kNotOpenError, zzFormat("File not opened %s", path_.c_str()));
}

void CzzFile::RaiseWriteFailure(int line, const platform::SystemError& failure) const {
  throw CzzException(line, kUnit, kWriteError, zzFormat("Couldn't write file %s", path_.c_str()),
                     failure.DescribeFailure());
}

void CzzFile::RaiseOutOfSpace(int line, const platform::SystemError& failure) const {
  throw CzzException(
      line, kUnit, kWriteError,
      zzFormat("Couldn't write file %s: %s", path_.c_str(), failure.Describe().c_str()),
      failure.Describe());
}
