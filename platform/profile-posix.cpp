#include <string>

#include "profile.h"
#include "profile_section.h"

namespace platform {

FileState ReadProfileInts(const Directory& directory, const std::string& name, const char* section,
                          ProfileKey* keys, std::size_t count) {
  std::string text;
  const FileState state = ReadWholeFile(directory, name, &text);
  if (state == FileState::kUnreadable) return state;
  const ProfileSection found(text, section);
  for (std::size_t i = 0; i < count; ++i) {
    keys[i].value = found.GetInt(keys[i].name, keys[i].default_value);
  }
  return state;
}

}  // namespace platform
