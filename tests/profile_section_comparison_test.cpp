// Reads a corpus of version records with both Windows' profile reader,
// GetPrivateProfileIntA, and our own, DecodeProfileText and ProfileSection,
// which runs read records with on every system, for every key of the record,
// and fails on any difference that is not one of the deliberate differences
// listed below. Every difference seen is printed, listed or not. Records that
// ours refuses are listed too: no run reads them. It is built for Windows
// only, where both readers run.

#include <windows.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "profile/profile_section.h"
#include "profile/profile_text.h"
#include "test_case_name.h"
#include "test_directory.h"

namespace {

using profile::ProfileSection;
using profile::TextEncoding;

struct RecordFile {
  const char* what;
  std::string text;
  const char* section = "Foo";  // the application name asked for
  bool exists = true;
};

// A record as kestrova writes it, with a number of its own for every key, so
// that a value read under the wrong key shows.
std::string Written(const char* lineEnd) {
  std::string text = std::string("[Foo]") + lineEnd;
  const char* const lines[] = {"file_major=1",       "file_minor=2",    "file_revision=3",
                               "file_build=41",      "product_major=5", "product_minor=6",
                               "product_revision=7", "product_build=42"};
  for (const char* line : lines) text += std::string(line) + lineEnd;
  return text;
}

// Text with the given lines under [Foo], each ended by LF.
std::string Foo(std::initializer_list<const char*> lines) {
  std::string text = "[Foo]\n";
  for (const char* line : lines) text += std::string(line) + "\n";
  return text;
}

// The UTF-16 bytes of text in the given byte order, with the byte order mark.
std::string Utf16(const std::string& text, TextEncoding encoding) {
  return profile::EncodeUtf16Text(text, encoding, "\n");
}

std::string Utf16Le(const std::string& text) {
  return Utf16(text, TextEncoding::kUtf16LittleEndian);
}

const RecordFile kCorpus[] = {
    // Line ends and the record's own forms
    {"LF", Written("\n")},
    {"CRLF", Written("\r\n")},
    {"CR", Written("\r")},
    {"mixed line ends", "[Foo]\r\nfile_major=2\rfile_minor=3\nfile_build=41\r\n"},
    {"no final line end", "[Foo]\nfile_build=41"},
    {"new record", Written("\r\n") + "\r\n"},
    {"empty file", ""},
    {"missing file", "", "Foo", false},
    // Byte order marks
    {"byte order mark", "\xEF\xBB\xBF" + Written("\r\n")},
    {"byte order mark on a line of its own", "\xEF\xBB\xBF\r\n" + Written("\r\n")},
    {"UTF-16 byte order mark", "\xFF\xFE" + Written("\r\n")},
    // Blanks
    {"blanks around names and values", " [ Foo ] \n  file_major  =  2  \n\tfile_build\t=\t41\t\n"},
    {"vertical tab and form feed", "\v[Foo]\f\n\vfile_build\f=\v41\f\n"},
    {"blanks inside the section name", "[F oo]\nfile_build=41\n", "F oo"},
    {"blanks around the name asked for", Foo({"file_build=41"}), " Foo\t"},
    {"blanks inside a key", Foo({"file _build=41", "file_ build=42"})},
    {"blanks inside a number", Foo({"file_build=4 1", "product_build=+ 42"})},
    // Case
    {"upper-case section and keys", "[FOO]\nFILE_MAJOR=2\nFile_Build=41\n"},
    {"section asked for in another case", Foo({"file_build=41"}), "fOO"},
    {"non-ASCII letters in another case", "[K\xC4SE]\nfile_build=41\n", "K\xE4se"},
    {"non-ASCII section name", "[K\xE4se]\nfile_build=41\n", "K\xE4se"},
    // Quotes
    {"double quotes", Foo({"file_build=\"41\"", "product_build=\" 42 \""})},
    {"single quotes", Foo({"file_build='41'", "product_build=' 42 '"})},
    {"unmatched quotes", Foo({"file_build=\"41'", "product_build=\"42", "file_major='3"})},
    {"empty quotes", Foo({"file_build=\"\"", "product_build=''"})},
    {"quotes around hexadecimal", Foo({"file_build=\"0x29\""})},
    {"quotes inside the value", Foo({"file_build=4\"1\"", "product_build=\"4\"2\""})},
    // Comments
    {"comment lines", Foo({";file_build=1", "file_build=41", "; product_build=2"})},
    {"indented comment", Foo({"   ;file_build=1", "file_build=41"})},
    {"hash lines", Foo({"#file_build=1", "file_build=41"})},
    {"comment after the value", Foo({"file_build=41 ; note", "product_build=42;note"})},
    {"commented section", ";[Foo]\nfile_build=1\n[Foo]\nfile_build=41\n"},
    {"text after the section's bracket", "[Foo] ; note\nfile_build=41\n"},
    // Duplicates
    {"a key twice", Foo({"file_build=41", "file_build=99"})},
    {"a key twice, first one empty", Foo({"file_build=", "file_build=41"})},
    {"a key twice, first one without equals", Foo({"file_build", "file_build=41"})},
    {"a section twice", "[Foo]\nfile_build=41\n[Bar]\n[Foo]\nfile_build=99\nproduct_build=42\n"},
    {"another section first", "[Bar]\nfile_build=99\n[Foo]\nfile_build=41\n"},
    {"keys before any section", "file_build=99\n[Foo]\nproduct_build=42\n"},
    // Signs
    {"plus sign", Foo({"file_build=+41"})},
    {"minus sign", Foo({"file_build=-41", "product_build= -42"})},
    {"sign followed by a blank", Foo({"file_build=- 41"})},
    {"two signs", Foo({"file_build=--41", "product_build=+-42", "file_major=-+3"})},
    {"a sign alone", Foo({"file_build=-", "product_build=+"})},
    // Number forms
    {"hexadecimal", Foo({"file_build=0x29", "product_build=0xfF"})},
    {"upper-case hexadecimal prefix", Foo({"file_build=0X29"})},
    {"negative hexadecimal", Foo({"file_build=-0x29"})},
    {"hexadecimal prefix alone", Foo({"file_build=0x", "product_build=0xg"})},
    {"leading zeros", Foo({"file_build=0041", "product_build=00"})},
    {"binary and octal prefixes", Foo({"file_build=0b101", "product_build=0o17"})},
    {"decimal point and exponent", Foo({"file_build=4.9", "product_build=1e3"})},
    {"trailing letters", Foo({"file_build=41abc", "product_build=42 x"})},
    {"no digits", Foo({"file_build=abc", "product_build=x42"})},
    // Values beyond 32 bits
    {"largest and smallest", Foo({"file_build=2147483647", "product_build=-2147483648"})},
    {"one beyond", Foo({"file_build=2147483648", "product_build=-2147483649"})},
    {"two to the 32nd", Foo({"file_build=4294967295", "product_build=4294967297"})},
    {"twenty digits", Foo({"file_build=99999999999999999999"})},
    {"hexadecimal beyond 32 bits", Foo({"file_build=0xFFFFFFFF", "product_build=0x100000029"})},
    {"many leading zeros", Foo({"file_build=0000000000000000000000000000000000000041"})},
    // Garbage
    {"equals without a key", Foo({"=41", "file_build=42"})},
    {"key without equals", Foo({"file_build 41"})},
    {"two equals", Foo({"file_build==41", "product_build=4=2"})},
    {"NUL bytes", std::string("[Foo]\nfile_build=4\0"
                              "1\n\0product_build=42\n",
                              37)},
    {"control and high bytes", "\x01\xFF\n[Foo]\n\x7F\x80=1\nfile_build=41\xFE\n"},
    {"section without a closing bracket", "[Foo\nfile_build=41\n", "Foo"},
    {"name holding a bracket", "[a]b]\nfile_build=41\n", "a]b"},
    {"empty section name", "[]\nfile_build=41\n", ""},
    {"percent signs", "[100%d]\nfile_build=41\n", "100%d"},
    {"a long line first", std::string(5000, 'x') + "\n" + Written("\r\n")},
    {"a long value", "[Foo]\nfile_build=41" + std::string(5000, ' ') + "x\n"},
    {"blank between equals and quote", Foo({"file_build = \"41\"", "product_build =\t'42'"})},
    // UTF-16, as Windows editors save "Unicode"
    {"UTF-16LE, CRLF", Utf16Le(Written("\r\n"))},
    {"UTF-16LE, LF", Utf16Le(Written("\n"))},
    {"UTF-16LE, CR", Utf16Le(Written("\r"))},
    {"UTF-16BE, CRLF", Utf16(Written("\r\n"), TextEncoding::kUtf16BigEndian)},
    {"UTF-16BE, LF", Utf16(Written("\n"), TextEncoding::kUtf16BigEndian)},
    {"UTF-16 as kestrova writes it, new record", Utf16Le(Written("\r\n") + "\r\n")},
    {"UTF-16 mark alone", Utf16Le("")},
    {"UTF-16 forms of the rules",
     Utf16Le(" [ foo ] \r\n;file_build=1\r\nFILE_BUILD = \"41\"\r\nproduct_build=0x2A\r\n"
             "file_major=-3\r\nfile_minor=0x7FFFFFFF\r\n[Foo]\r\nfile_build=99\r\n")},
    {"UTF-16 with another section first",
     Utf16Le("[Bar]\r\nfile_build=99\r\n[Foo]\r\nfile_build=41\r\n")},
    {"UTF-16 with letters beyond ASCII in comments",
     Utf16Le(";K\xC3\xA4se \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\r\n" + Written("\r\n"))},
    {"UTF-16 with a surrogate alone in a comment",
     Utf16Le(";x\r\n" + Written("\r\n")).replace(4, 2, "\x3D\xD8")},
    {"UTF-16 with a long line first", Utf16Le(std::string(5000, 'x') + "\n" + Written("\r\n"))},
    // Refused by ours
    {"UTF-16 cut short", Utf16Le(Written("\r\n")) + "\n"},
    {"UTF-16 without a byte order mark", Utf16Le(Written("\r\n")).substr(2)},
    {"UTF-16 holding a NUL", Utf16Le(Written("\r\n")).replace(4, 2, std::string(2, '\0'))},
};

// Differences meant or known, by the case's what; any other fails the test.
// Wine's profile reader is not Windows', so what only Wine has been seen to do
// differently is listed here with a note rather than copied into our reader.
// None of them touches a record that kestrova wrote, but the empty name.
const char* const kDeliberateDifferences[] = {
    // Windows reads the mark as part of the first line, so a record saved by an
    // editor that adds one would lose its section and every build would start
    // again at 1; ours skips the mark. (Wine skips it too.)
    "byte order mark",
    // Wine reads "0b" as binary and "0o" as octal; ours reads the number forms
    // of the rule table only, 0x and decimal.
    "binary and octal prefixes",
    // Wine reads at most 29 characters of a value, here only zeros.
    "many leading zeros",
    // Wine takes a line that starts with '[' but has no ']' for no section at
    // all; ours takes the rest of the line for the name.
    "section without a closing bracket",
    // Wine finds no section of the empty name, so under Wine the record of an
    // empty application name starts again at 1 on every run; ours finds "[]".
    "empty section name",
};

// Records that ours refuses with 2053, by the case's what. Windows reads them
// somehow, but a run that stamped its numbers would start the record again,
// lose what a crash left of it or count on from a number that nobody wrote, so
// none may pass unnoticed.
const char* const kRefused[] = {
    // A number that doesn't fit a signed 32-bit integer, which Windows takes
    // modulo 2^32.
    "one beyond",
    "two to the 32nd",
    "twenty digits",
    "hexadecimal beyond 32 bits",
    // A NUL byte is no text; a record zeroed by a crash is full of them.
    "NUL bytes",
    // A UTF-16 mark before 8-bit text of an odd number of bytes.
    "UTF-16 byte order mark",
    "UTF-16 cut short",
    "UTF-16 without a byte order mark",
    "UTF-16 holding a NUL",
};

bool IsListed(const std::string& what, const char* const* list, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (what == list[i]) return true;
  }
  return false;
}

bool IsDeliberate(const std::string& what) {
  return IsListed(what, kDeliberateDifferences, std::size(kDeliberateDifferences));
}

bool IsRefused(const std::string& what) { return IsListed(what, kRefused, std::size(kRefused)); }

const char* const kKeys[] = {"file_major",    "file_minor",    "file_revision",    "file_build",
                             "product_major", "product_minor", "product_revision", "product_build"};

int RecordDefault(const std::string& key) {
  return key.find("_major") != std::string::npos ? 1 : 0;
}

// A default that no case holds, so that a default can't pass for a value read.
const int kUnusualDefault = -7;

// Why ours refuses the text: a key of the record whose number doesn't fit.
std::string FindUnfitKey(const ProfileSection& ours) {
  for (const char* key : kKeys) {
    if (!ours.GetInt(key, RecordDefault(key))) return std::string(key) + " doesn't fit";
  }
  return "";
}

void PrintTo(const RecordFile& file, std::ostream* out) { *out << '"' << file.what << '"'; }

class ReaderComparisonTest : public testing::TestWithParam<RecordFile> {
 protected:
  TestDirectory directory_;
};

TEST_P(ReaderComparisonTest, ReadsEveryKeyTheWayWindowsDoes) {
  const RecordFile& file = GetParam();
  const std::string path = directory_.Path("Foo.kestrova");
  if (file.exists) TestDirectory::Write(path, file.text);
  const profile::ProfileText decoded = profile::DecodeProfileText(file.text);
  const ProfileSection ours(decoded.text, file.section);
  const std::string refusal = decoded.problem.empty() ? FindUnfitKey(ours) : decoded.problem;
  EXPECT_EQ(!refusal.empty(), IsRefused(file.what)) << refusal;
  if (!refusal.empty()) {
    std::cout << "refused, " << file.what << ": " << refusal
              << "; GetPrivateProfileIntA reads file_build "
              << static_cast<int>(GetPrivateProfileIntA(file.section, "file_build", kUnusualDefault,
                                                        path.c_str()))
              << "\n";
    return;
  }

  std::string differences;
  for (const char* key : kKeys) {
    for (const int defaultValue : {RecordDefault(key), kUnusualDefault}) {
      const int windows =
          static_cast<int>(GetPrivateProfileIntA(file.section, key, defaultValue, path.c_str()));
      const int mine = *ours.GetInt(key, defaultValue);
      if (windows == mine) continue;
      differences += "  " + std::string(key) + " (default " + std::to_string(defaultValue) +
                     "): GetPrivateProfileIntA " + std::to_string(windows) + ", ours " +
                     std::to_string(mine) + "\n";
    }
  }
  if (differences.empty()) return;
  if (IsDeliberate(file.what)) {
    std::cout << "deliberate difference, " << file.what << ":\n" << differences;
  } else {
    ADD_FAILURE() << file.what << ":\n" << differences;
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, ReaderComparisonTest, testing::ValuesIn(kCorpus),
                         [](const auto& info) { return TestCaseName(info.param.what); });

}  // namespace
