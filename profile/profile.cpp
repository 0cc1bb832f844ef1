#include "profile.h"

#include <utility>

#include "profile_section.h"

namespace profile {

namespace {

// Reads the file whole and decodes its text into *text: a file that can't be
// read, or whose text is no profile's, is kUnreadable, and *text is left as it
// was.
ProfileFile ReadProfileText(const platform::Directory& directory, const std::string& name,
                            std::size_t largest, std::string* text) {
  std::string bytes;
  platform::SystemError failure;
  const platform::FileState state =
      platform::ReadWholeFile(directory, name, &bytes, largest, &failure);
  if (state == platform::FileState::kUnreadable) return {state, TextEncoding::kUtf8, "", failure};
  ProfileText decoded = DecodeProfileText(std::move(bytes), largest);
  if (!decoded.problem.empty()) {
    return {platform::FileState::kUnreadable, decoded.encoding, decoded.problem, {}};
  }
  *text = std::move(decoded.text);
  return {state, decoded.encoding, "", {}};
}

}  // namespace

ProfileFile ReadProfileInts(const platform::Directory& directory, const std::string& name,
                            const char* section, ProfileKey* keys, std::size_t count,
                            std::size_t largest) {
  std::string text;
  ProfileFile file = ReadProfileText(directory, name, largest, &text);
  if (file.state == platform::FileState::kUnreadable) return file;
  const ProfileSection found(text, section);
  for (std::size_t i = 0; i < count; ++i) {
    if (!found.GetInt(keys[i].name, keys[i].default_value)) {
      file.state = platform::FileState::kUnreadable;
      file.problem =
          std::string("its ") + keys[i].name + " is no number from -2147483648 to 2147483647";
      return file;
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    keys[i].value = *found.GetInt(keys[i].name, keys[i].default_value);
  }
  return file;
}

}  // namespace profile
