// Reads the integer keys of one section of an INI file through the platform's
// profile reader: the system's own on Windows, ProfileSection elsewhere.

#ifndef KESTROVA_PLATFORM_PROFILE_H_
#define KESTROVA_PLATFORM_PROFILE_H_

#include <cstddef>
#include <string>

#include "directory.h"

namespace platform {

struct ProfileKey {
  const char* name;
  int default_value;
  int value;
};

// Sets each key's value from section of the file name in directory; a missing
// section or key gives the key's default, and so does a missing file, which
// kMissing reports. A file that can't be read is kUnreadable, and no value is set.
FileState ReadProfileInts(const Directory& directory, const std::string& name, const char* section,
                          ProfileKey* keys, std::size_t count);

}  // namespace platform

#endif  // KESTROVA_PLATFORM_PROFILE_H_
