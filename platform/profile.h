// Reads the integer keys of one section of an INI file through the platform's
// profile reader: the system's own on Windows, ProfileSection elsewhere.

#ifndef KESTROVA_PLATFORM_PROFILE_H_
#define KESTROVA_PLATFORM_PROFILE_H_

#include <cstddef>
#include <string>

#include "directory.h"
#include "profile_text.h"

namespace platform {

// The line end of the text files that this platform writes.
extern const char kLineEnd[];

struct ProfileKey {
  const char* name;
  int default_value;
  int value;
};

// What reading a profile found: the file's state and the encoding of its text.
struct ProfileFile {
  FileState state;
  TextEncoding encoding;
  // Why a file that was read is kUnreadable all the same, in the words of
  // ProfileText; empty when it couldn't be read at all.
  std::string problem;
};

// Sets each key's value from section of the file name in directory; a missing
// section or key gives the key's default, and so does a missing file, which
// kMissing reports. A file that can't be read, or whose text is no profile's,
// is kUnreadable, and no value is set.
ProfileFile ReadProfileInts(const Directory& directory, const std::string& name,
                            const char* section, ProfileKey* keys, std::size_t count);

// Reads the file name in directory whole and decodes its text into *text, as
// the readers of both platforms start: a file that can't be read, or whose
// text is no profile's, is kUnreadable, and *text is left as it was.
ProfileFile ReadProfileText(const Directory& directory, const std::string& name, std::string* text);

}  // namespace platform

#endif  // KESTROVA_PLATFORM_PROFILE_H_
