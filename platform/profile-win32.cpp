#include "profile.h"

namespace platform {

const char kLineEnd[] = "\r\n";

}  // namespace platform
