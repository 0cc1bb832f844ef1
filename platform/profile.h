// Reads the integer keys of one section of an INI file through the platform's
// profile reader: the system's own on Windows, ProfileSection elsewhere.

#ifndef KESTROVA_PLATFORM_PROFILE_H_
#define KESTROVA_PLATFORM_PROFILE_H_

#include <cstddef>

namespace platform {

struct ProfileKey {
  const char* name;
  int default_value;
  int value;
};

// Sets each key's value from section of the file at path; a missing or
// unreadable file, a missing section or key gives the key's default.
void ReadProfileInts(const char* path, const char* section, ProfileKey* keys, std::size_t count);

}  // namespace platform

#endif  // KESTROVA_PLATFORM_PROFILE_H_
