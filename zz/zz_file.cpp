#include "zz_file.h"

#include <utility>

#include "../platform/atomic_file.h"
#include "../platform/directory.h"
#include "zz_failures.h"

namespace {
const char kUnit[] = "zz_file";
}  // namespace

CzzFile::CzzFile(const platform::Directory& directory, const char* name)
    : path_(directory.PathOf(name)), directory_(&directory), name_(name) {}

// Defined here, where AtomicFile is complete, since they destroy replacement_.
CzzFile::CzzFile(CzzFile&& other) noexcept = default;

CzzFile::~CzzFile() = default;

bool CzzFile::IsWritable() const { return replacement_ != nullptr && replacement_->IsOpen(); }

bool CzzFile::TryOpenReplacement(const char* mode, const char* temporaryName) {
  if (replacement_ != nullptr) return true;
  mode_ = mode;
  replacement_ = std::make_unique<platform::AtomicFile>(*directory_, name_, temporaryName, mode);
  if (replacement_->IsOpen()) return true;
  open_failure_ = replacement_->GetFailure();
  replacement_.reset();
  // A file system without room for one more file fails the write of the new
  // content, whatever the file's permissions.
  if (open_failure_.IsOutOfSpace())
    throw failures::NoRoomForFile({kUnit, __LINE__}, path_, open_failure_);
  return false;
}

void CzzFile::OpenReplacement(const char* mode, const char* temporaryName) {
  if (!TryOpenReplacement(mode, temporaryName)) {
    throw failures::UnopenableFile({kUnit, __LINE__}, path_, mode_, open_failure_);
  }
}

std::size_t CzzFile::Write(const void* buffer, std::size_t length) {
  if (!IsWritable()) throw failures::NotOpen({kUnit, __LINE__}, path_);
  if (!replacement_->Write(buffer, length))
    throw failures::UnwritableFile({kUnit, __LINE__}, path_, replacement_->GetFailure());
  return length;
}

void CzzFile::Finish(platform::Durability durability) {
  if (!IsWritable()) throw failures::NotOpen({kUnit, __LINE__}, path_);
  if (!replacement_->Finish(durability)) {
    const platform::SystemError failure = replacement_->GetFailure();
    replacement_.reset();
    throw failures::UnwritableFile({kUnit, __LINE__}, path_, failure);
  }
}

void CzzFile::Commit() {
  if (replacement_ == nullptr) throw failures::NotOpen({kUnit, __LINE__}, path_);
  const std::unique_ptr<platform::AtomicFile> replacement = std::move(replacement_);
  const bool written =
      !replacement->IsOpen() || replacement->Finish(platform::Durability::kVolatile);
  const platform::SystemError& failure = replacement->GetFailure();
  if (!written) throw failures::UnwritableFile({kUnit, __LINE__}, path_, failure);
  if (replacement->Commit()) return;
  if (failure.IsHeldByAnotherProgram()) throw failures::HeldFile({kUnit, __LINE__}, path_, failure);
  throw failures::UnwritableFile({kUnit, __LINE__}, path_, failure);
}

void CzzFile::Close() { replacement_.reset(); }
