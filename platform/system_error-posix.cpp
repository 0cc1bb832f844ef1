#include "system_error.h"

#include <cerrno>
#include <cstring>

namespace platform {

SystemError SystemError::Last() { return SystemError(errno); }

bool SystemError::IsMissing() const { return code_ == ENOENT; }

bool SystemError::IsOutOfSpace() const { return code_ == ENOSPC || code_ == EDQUOT; }

bool SystemError::IsOutOfDescriptors() const { return code_ == EMFILE || code_ == ENFILE; }

// Holding a file open keeps nobody else from replacing or removing it here. A
// member, as on Windows, where the error's code tells.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
bool SystemError::IsHeldByAnotherProgram() const { return false; }

std::string SystemError::Describe() const { return std::strerror(static_cast<int>(code_)); }

}  // namespace platform
