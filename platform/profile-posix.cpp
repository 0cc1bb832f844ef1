#include <string>
#include <utility>

#include "profile.h"
#include "profile_section.h"

namespace platform {

const char kLineEnd[] = "\n";

ProfileFile ReadProfileInts(const Directory& directory, const std::string& name,
                            const char* section, ProfileKey* keys, std::size_t count) {
  std::string bytes;
  const FileState state = ReadWholeFile(directory, name, &bytes, kLargestProfile);
  if (state == FileState::kUnreadable) return {state, TextEncoding::kUtf8, ""};
  const ProfileText decoded = DecodeProfileText(std::move(bytes));
  if (!decoded.problem.empty()) return {FileState::kUnreadable, decoded.encoding, decoded.problem};
  const ProfileSection found(decoded.text, section);
  for (std::size_t i = 0; i < count; ++i) {
    keys[i].value = found.GetInt(keys[i].name, keys[i].default_value);
  }
  return {state, decoded.encoding, ""};
}

}  // namespace platform
