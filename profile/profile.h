// Reads the integer keys of one section of an INI file with ProfileSection, on
// every system, so that a record reads the same wherever a build runs it.

#ifndef KESTROVA_PROFILE_PROFILE_H_
#define KESTROVA_PROFILE_PROFILE_H_

#include <cstddef>
#include <string>

#include "../platform/directory.h"
#include "../platform/file_link.h"
#include "profile_text.h"

namespace profile {

struct ProfileKey {
  const char* name;
  int default_value;
  int value;
};

// What reading a profile found: the file's state and the encoding of its text.
struct ProfileFile {
  platform::FileState state;
  TextEncoding encoding;
  // Why a file that was read is kUnreadable all the same, in words that follow
  // its path; empty when it couldn't be read at all.
  std::string problem;
  // Why it couldn't be read at all, taken when the read failed; none where no
  // system call failed, as for a file that is no regular one.
  platform::SystemError failure;
};

// Sets each key's value from section of the file name in directory; a missing
// section or key gives the key's default, and so does a missing file, which
// kMissing reports. A file that can't be read, whose text is no profile's or
// which holds more than largest bytes, or a key whose number doesn't fit a
// signed 32-bit integer, is kUnreadable, and no value is set.
ProfileFile ReadProfileInts(const platform::Directory& directory, const std::string& name,
                            const char* section, ProfileKey* keys, std::size_t count,
                            std::size_t largest = kLargestProfile);

// As above, for the file that end leads to, read by ReadLinkEnd: the file
// whose links were followed by the rule, never one that a link put in its
// place since leads to.
ProfileFile ReadProfileInts(const platform::LinkEnd& end, const char* section, ProfileKey* keys,
                            std::size_t count, std::size_t largest = kLargestProfile);

}  // namespace profile

#endif  // KESTROVA_PROFILE_PROFILE_H_
