// Fuzzes ProfileSection with arbitrary file bytes, section and key. The
// first two bytes of the input give the lengths of the section and the key
// names that follow them; the rest is the file. Besides never misbehaving, the
// reader must keep its line rules: CR ends a line as LF does, and a UTF-8 byte
// order mark at the start changes nothing. And any section name that a record
// can hold, one without a line break, must read back from a written record.
// A file that decodes as UTF-16 decodes to the same text once encoded again.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "profile/profile_section.h"
#include "profile/profile_text.h"

namespace {

const int kDefault = -7;
const std::size_t kLongestName = 32;

std::optional<int> Read(std::string_view text, std::string_view section, std::string_view key) {
  return profile::ProfileSection(text, section).GetInt(key, kDefault);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const std::size_t sectionLength = input.TakeByte() % kLongestName;
  const std::size_t keyLength = input.TakeByte() % kLongestName;
  const std::string_view section = input.TakeBytes(sectionLength);
  const std::string_view key = input.TakeBytes(keyLength);
  const std::string_view text = input.TakeBytes(size);

  const std::optional<int> value = Read(text, section, key);
  profile::ParseProfileInt(text, kDefault);

  std::string carriageReturns(text);
  for (char& c : carriageReturns) c = c == '\n' ? '\r' : c;
  Require(Read(carriageReturns, section, key) == value);
  if (text.substr(0, 1) != "\xEF") {
    Require(Read("\xEF\xBB\xBF" + std::string(text), section, key) == value);
  }

  const profile::ProfileText decoded = profile::DecodeProfileText(std::string(text));
  if (decoded.problem.empty() && decoded.encoding != profile::TextEncoding::kUtf8) {
    const std::string encoded = profile::EncodeUtf16Text(decoded.text, decoded.encoding, "\n");
    Require(profile::DecodeProfileText(encoded).text == decoded.text);
  }

  if (section.find_first_of("\r\n") == std::string_view::npos) {
    const std::string record = "[" + std::string(section) + "]\nfile_build=41\n";
    Require(Read(record, section, "file_build") == 41);
  }
  return 0;
}
