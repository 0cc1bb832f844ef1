#include <csignal>

#include "file_size_limit.h"

namespace platform {

void FailWritesPastFileSizeLimit() { std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace platform
