#include "profile.h"

#include <utility>

#include "profile_section.h"

namespace profile {

namespace {

// Decodes the bytes that a read of the whole file found, in state, into
// *text: a file that can't be read, or whose text is no profile's, is
// kUnreadable, and *text is left as it was.
ProfileFile DecodeFoundText(platform::FileState state, std::string bytes,
                            const platform::SystemError& failure, std::size_t largest,
                            std::string* text) {
  if (state == platform::FileState::kUnreadable) return {state, TextEncoding::kUtf8, "", failure};
  ProfileText decoded = DecodeProfileText(std::move(bytes), largest);
  if (!decoded.problem.empty()) {
    return {platform::FileState::kUnreadable, decoded.encoding, decoded.problem, {}};
  }
  *text = std::move(decoded.text);
  return {state, decoded.encoding, "", {}};
}

// Sets the keys' values from section of the bytes that a read of the whole
// file found, as ReadProfileInts does.
ProfileFile ReadInts(platform::FileState state, std::string bytes,
                     const platform::SystemError& failure, const char* section, ProfileKey* keys,
                     std::size_t count, std::size_t largest) {
  std::string text;
  ProfileFile file = DecodeFoundText(state, std::move(bytes), failure, largest, &text);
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

}  // namespace

ProfileFile ReadProfileInts(const platform::Directory& directory, const std::string& name,
                            const char* section, ProfileKey* keys, std::size_t count,
                            std::size_t largest) {
  std::string bytes;
  platform::SystemError failure;
  const platform::FileState state =
      platform::ReadWholeFile(directory, name, &bytes, largest, &failure);
  return ReadInts(state, std::move(bytes), failure, section, keys, count, largest);
}

ProfileFile ReadProfileInts(const platform::LinkEnd& end, const char* section, ProfileKey* keys,
                            std::size_t count, std::size_t largest) {
  std::string bytes;
  platform::SystemError failure;
  const platform::FileState state = platform::ReadLinkEnd(end, &bytes, largest, &failure);
  return ReadInts(state, std::move(bytes), failure, section, keys, count, largest);
}

}  // namespace profile
