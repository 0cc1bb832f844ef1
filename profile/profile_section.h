// Reads integer keys of one section of INI text the way the Windows profile
// reader does, so that a record edited on either system reads as its editor
// meant. Every system reads records with it, Windows too, so that a record
// reads the same wherever a build runs; on Windows it is also compared with
// the system's reader.

#ifndef KESTROVA_PROFILE_PROFILE_SECTION_H_
#define KESTROVA_PROFILE_PROFILE_SECTION_H_

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace profile {

// The keys and values of the first section of a name, in one pass over the text.
// The views point into the text, which must outlive the section.
class ProfileSection {
 public:
  ProfileSection(std::string_view text, std::string_view name);

  // The value of the first occurrence of key, or the default when the key is
  // absent or its value is empty; none where the number doesn't fit.
  std::optional<int> GetInt(std::string_view key, int defaultValue) const;

 private:
  std::vector<std::pair<std::string_view, std::string_view>> entries_;
};

// The number at the start of a value: optional sign, then "0x" and hexadecimal
// or decimal digits. None where it doesn't fit a signed 32-bit integer: taken
// modulo 2^32, as Windows' own reader takes it, a mistyped build number would
// count on from a number that nobody wrote.
std::optional<int> ParseProfileInt(std::string_view value, int defaultValue);

}  // namespace profile

#endif  // KESTROVA_PROFILE_PROFILE_SECTION_H_
