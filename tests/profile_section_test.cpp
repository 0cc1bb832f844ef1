#include "profile/profile_section.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>

#include "test_case_name.h"

namespace {

using profile::ParseProfileInt;
using profile::ProfileSection;

std::optional<int> Read(const std::string& text, const std::string& section, const std::string& key,
                        int defaultValue = -7) {
  return ProfileSection(text, section).GetInt(key, defaultValue);
}

struct Lookup {
  const char* what;
  std::string text;
  const char* section;
  const char* key;
  int expected;  // with the default -7
};

const Lookup kLookups[] = {
    {"plain", "[Foo]\nfile_build=41\n", "Foo", "file_build", 41},
    {"missing key", "[Foo]\nfile_build=41\n", "Foo", "product_build", -7},
    {"missing section", "[Bar]\nfile_build=41\n", "Foo", "file_build", -7},
    {"empty text", "", "Foo", "file_build", -7},
    {"keys before any section", "file_build=3\n[Foo]\n", "Foo", "file_build", -7},
    {"no section is not the empty name", "file_build=3\n", "", "file_build", -7},
    {"empty section name", "[]\nfile_build=3\n", "", "file_build", 3},
    {"CRLF", "[Foo]\r\nfile_major=2\r\nfile_build=9\r\n", "Foo", "file_build", 9},
    {"lone CR", "[Foo]\rfile_major=2\rfile_build=9\r", "Foo", "file_build", 9},
    {"no final line end", "[Foo]\nfile_build=9", "Foo", "file_build", 9},
    {"byte order mark", "\xEF\xBB\xBF[Foo]\nfile_build=5\n", "Foo", "file_build", 5},
    {"mark not at the start", "x\xEF\xBB\xBF[Foo]\nfile_build=5\n", "Foo", "file_build", -7},
    {"blanks around everything", " \t[ Foo ]\v\n \fFile_Build \t=\t 12 \r\n", "Foo", "file_build",
     12},
    {"requested names are trimmed", "[Foo]\nfile_build=4\n", " Foo\t", " file_build ", 4},
    {"case of section and key", "[FOO]\nFILE_BUILD=6\n", "foo", "file_build", 6},
    {"case is ASCII only", "[\xC3\x84]\nk=6\n", "\xC3\xA4", "k", -7},
    {"comment line", "[Foo]\n;file_build=1\nfile_build=2\n", "Foo", "file_build", 2},
    {"indented comment", "[Foo]\n   ; file_build=1\nfile_build=2\n", "Foo", "file_build", 2},
    {"hash is no comment", "[Foo]\n#file_build=1\nfile_build=2\n", "Foo", "#file_build", 1},
    {"name to the last bracket", "[a]b]\nk=1\n", "a]b", "k", 1},
    {"text after the bracket", "[Foo] ; note\nk=1\n", "Foo", "k", 1},
    {"no closing bracket", "[[Foo\nk=1\n", "[Foo", "k", 1},
    {"percent and brackets", "[100%[x]]\nk=8\n", "100%[x]", "k", 8},
    {"first section counts", "[Foo]\na=1\n[Foo]\nk=2\n", "Foo", "k", -7},
    {"first key counts", "[Foo]\nk=1\nk=2\n", "Foo", "k", 1},
    {"key without value comes first", "[Foo]\nk\nk=2\n", "Foo", "k", -7},
    {"split at the first equals", "[Foo]\nk==3\n", "Foo", "k", 0},
    {"equals in the value", "[Foo]\nk=3=4\n", "Foo", "k", 3},
    {"next section ends it", "[Foo]\n[Bar]\nk=1\n", "Foo", "k", -7},
    {"empty value", "[Foo]\nk=\n", "Foo", "k", -7},
    {"blank value", "[Foo]\nk=  \t\n", "Foo", "k", -7},
    {"double quotes", "[Foo]\nk=\"15\"\n", "Foo", "k", 15},
    {"single quotes", "[Foo]\nk='15'\n", "Foo", "k", 15},
    {"empty quotes", "[Foo]\nk=\"\"\n", "Foo", "k", -7},
    {"unmatched quotes", "[Foo]\nk=\"15'\n", "Foo", "k", 0},
    {"NUL inside the text", std::string("[Foo]\nk=1\0\nj=2\n", 14), "Foo", "j", 2},
};

void PrintTo(const Lookup& lookup, std::ostream* out) { *out << lookup.what; }

class ProfileLookupTest : public testing::TestWithParam<Lookup> {};

TEST_P(ProfileLookupTest, FindsTheValue) {
  const Lookup& lookup = GetParam();
  EXPECT_EQ(Read(lookup.text, lookup.section, lookup.key), lookup.expected);
}

INSTANTIATE_TEST_SUITE_P(Rules, ProfileLookupTest, testing::ValuesIn(kLookups),
                         [](const auto& info) { return TestCaseName(info.param.what); });

struct Number {
  const char* value;
  std::optional<int> expected;  // with the default -7; none where it doesn't fit
};

const Number kNumbers[] = {
    {"0", 0},
    {"42", 42},
    {"+42", 42},
    {"-42", -42},
    {"007", 7},
    {"0x1F", 31},
    {"0xff", 255},
    {"-0x10", -16},
    {"0X10", 0},
    {"0x", 0},
    {"42abc", 42},
    {"4 2", 4},
    {"12;comment", 12},
    {"abc", 0},
    {"+", 0},
    {"-", 0},
    {"--5", 0},
    {"- 5", 0},
    {"  9", 9},
    {"\" 9 \"", 9},
    {"2147483647", 2147483647},
    {"-2147483648", -2147483647 - 1},
    {"0x7FFFFFFF", 2147483647},
    {"-0x80000000", -2147483647 - 1},
    {"00000000000000000000000000000042", 42},
    {"2147483648", std::nullopt},
    {"-2147483649", std::nullopt},
    {"0x80000000", std::nullopt},
    {"-0x80000001", std::nullopt},
    {"4294967295", std::nullopt},
    {"4294967297", std::nullopt},
    {"99999999999", std::nullopt},
    {"99999999999999999999", std::nullopt},
    {"\"2147483648\"", std::nullopt},
    {"2147483648abc", std::nullopt},
    {"0xFFFFFFFF", std::nullopt},
    {"0x100000001", std::nullopt},
    {"", -7},
};

void PrintTo(const Number& number, std::ostream* out) { *out << '"' << number.value << '"'; }

// The value with its signs, blanks and quotes spelled out, since they tell the
// cases apart: "-0x10" gives "minus_0x10".
std::string NumberName(const testing::TestParamInfo<Number>& info) {
  const std::map<char, std::string> spelled = {
      {'+', "plus"}, {'-', "minus"}, {' ', "blank"}, {'"', "quote"}, {';', "semicolon"}};
  std::string words;
  for (const char c : std::string(info.param.value)) {
    const auto word = spelled.find(c);
    words += word == spelled.end() ? std::string(1, c) : " " + word->second + " ";
  }
  return words.empty() ? "empty" : TestCaseName(words);
}

class ProfileNumberTest : public testing::TestWithParam<Number> {};

// As Windows' reader does, where the number fits; none where it doesn't.
TEST_P(ProfileNumberTest, ReadsLikeTheWindowsReaderOrRefuses) {
  EXPECT_EQ(ParseProfileInt(GetParam().value, -7), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Values, ProfileNumberTest, testing::ValuesIn(kNumbers), NumberName);

// Whatever the writers put under a section name, the same name reads it back.
TEST(ProfileSectionTest, ReadsBackEveryWrittenApplicationName) {
  for (const char* name : {"Foo", "", " padded ", "a]b", "[x", "]", "100%d", "=", ";x", "\tx",
                           "a\xFF\x01z", "K\xC3\xA4se"}) {
    const std::string text = std::string("[") + name + "]\nfile_major=3\nproduct_build=-5\n\n";
    EXPECT_EQ(Read(text, name, "file_major"), 3) << '"' << name << '"';
    EXPECT_EQ(Read(text, name, "product_build"), -5) << '"' << name << '"';
  }
}

// Random bytes never break the reader, and its line and mark rules hold for
// them: LF and CR end lines alike, and a leading mark changes nothing.
TEST(ProfileSectionTest, KeepsItsRulesOverRandomBytes) {
  std::mt19937 random(20261212);
  std::uniform_int_distribution<int> byte(0, 255);
  const char alphabet[] = "[]=;\r\n \t\"'0x-+9aK";
  for (int round = 0; round < 20000; ++round) {
    std::string text(static_cast<size_t>(byte(random) % 64), '\0');
    for (char& c : text) {
      c = byte(random) < 128 ? alphabet[byte(random) % (sizeof alphabet - 1)]
                             : static_cast<char>(byte(random));
    }
    // Exact-size copies let the address sanitizer see any read past the end.
    const std::string section(text.substr(0, static_cast<size_t>(byte(random) % 4)));
    const std::string key(text.substr(0, static_cast<size_t>(byte(random) % 4)));
    const std::optional<int> value = Read(text, section, key);

    std::string carriageReturns = text;
    for (char& c : carriageReturns) c = c == '\n' ? '\r' : c;
    ASSERT_EQ(Read(carriageReturns, section, key), value) << text;
    if (text.empty() || text[0] != '\xEF') {
      ASSERT_EQ(Read("\xEF\xBB\xBF" + text, section, key), value) << text;
    }
  }
}

}  // namespace
