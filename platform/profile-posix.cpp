#include <string>

#include "profile.h"
#include "profile_section.h"

namespace platform {

const char kLineEnd[] = "\n";

ProfileFile ReadProfileInts(const Directory& directory, const std::string& name,
                            const char* section, ProfileKey* keys, std::size_t count) {
  std::string text;
  ProfileFile file = ReadProfileText(directory, name, &text);
  if (file.state == FileState::kUnreadable) return file;
  const ProfileSection found(text, section);
  for (std::size_t i = 0; i < count; ++i) {
    keys[i].value = found.GetInt(keys[i].name, keys[i].default_value);
  }
  return file;
}

}  // namespace platform
