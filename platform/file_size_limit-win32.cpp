#include "file_size_limit.h"

namespace platform {

// Windows has no such limit: a write fails only when the disk is full.
void FailWritesPastFileSizeLimit() {}

}  // namespace platform
