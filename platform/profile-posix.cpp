#include "profile.h"

namespace platform {

const char kLineEnd[] = "\n";

}  // namespace platform
