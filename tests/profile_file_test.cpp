/*
 * Runs ReadProfileInts over a table of record files and checks the state, encoding, problem and
 * both key values it reports. Each RecordFile row is one parameterized case, written into a fresh
 * test directory as a file, as a directory or not at all. kLargest is passed as the size bound, so
 * the size limit is reached with a few kilobytes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "profile/profile.h"
#include "test_case_name.h"
#include "test_directory.h"

namespace {

using platform::FileState;
using profile::TextEncoding;

enum class Kind { kFile, kDirectory, kMissing };

struct RecordFile {
  const char* what;
  Kind kind;
  std::string text;
  FileState state;
  int expected;  // of file_build, whose default is -7
  // Rows that name no encoding expect UTF-8, including the missing file and the directory.
  TextEncoding encoding = TextEncoding::kUtf8;
  // An empty problem means the read is expected to report none.
  const char* problem = "";
};

// The bound these files are read with: a few kilobytes stand for the record's
// 16 MiB, and a file of more is read no further than a byte beyond them.
const std::size_t kLargest = std::size_t{4} << 10;
// With the 19 bytes of "\n[Foo]\nfile_build=9" after it, 4056 semicolons make 4075 bytes, within
// the bound of 4096.
const std::string kLongComments(kLargest - 40, ';');
// This is 4078 bytes. kTooLong plus that 19-byte section makes 4097 bytes, one over kLargest,
// while kTooLong.substr(1) plus it makes exactly 4096.
const std::string kTooLong(kLargest + 1 - 19, ';');

// The bytes of UTF-16 text in either byte order, from ASCII text.
std::string Utf16(const std::string& text, TextEncoding encoding) {
  std::string bytes;
  for (const char c : text) {
    // Each ASCII character becomes two bytes with a zero high byte: 'F' is "F\0" little-endian and
    // "\0F" big-endian. No byte order mark is added, so rows prepend their own or leave it out.
    bytes +=
        encoding == TextEncoding::kUtf16BigEndian ? std::string{'\0', c} : std::string{c, '\0'};
  }
  return bytes;
}

const RecordFile kRecordFiles[] = {
    {"a record", Kind::kFile, "[Foo]\nfile_build=41\n", FileState::kRegular, 41},
    {"the section after kilobytes of comments", Kind::kFile,
     kLongComments + "\n[Foo]\nfile_build=9", FileState::kRegular, 9},
    {"no line end after the last key", Kind::kFile, "[Foo]\nfile_build=12", FileState::kRegular,
     12},
    {"an empty file", Kind::kFile, "", FileState::kRegular, -7},
    {"no file", Kind::kMissing, "", FileState::kMissing, -7},
    {"a directory in the record's place", Kind::kDirectory, "", FileState::kUnreadable, 0},
    {"UTF-16LE", Kind::kFile,
     "\xFF\xFE" + Utf16("[Foo]\r\nfile_build=41\r\n", TextEncoding::kUtf16LittleEndian),
     FileState::kRegular, 41, TextEncoding::kUtf16LittleEndian},
    {"UTF-16BE", Kind::kFile,
     "\xFE\xFF" + Utf16("[Foo]\r\nfile_build=41\r\n", TextEncoding::kUtf16BigEndian),
     FileState::kRegular, 41, TextEncoding::kUtf16BigEndian},
    {"UTF-16 of an odd number of bytes", Kind::kFile,
     "\xFF\xFE" + Utf16("[Foo]\nfile_build=41\n", TextEncoding::kUtf16LittleEndian) + "\n",
     FileState::kUnreadable, 0, TextEncoding::kUtf16LittleEndian,
     "it is UTF-16 of an odd number of bytes, cut short"},
    {"UTF-16 without a byte order mark", Kind::kFile,
     Utf16("[Foo]\nfile_build=41\n", TextEncoding::kUtf16LittleEndian), FileState::kUnreadable, 0,
     TextEncoding::kUtf8, "it holds a NUL character, which no text does"},
    {"a record zeroed by a crash", Kind::kFile, std::string(4096, '\0'), FileState::kUnreadable, 0,
     TextEncoding::kUtf8, "it holds a NUL character, which no text does"},
    {"the largest record", Kind::kFile, kTooLong.substr(1) + "\n[Foo]\nfile_build=9",
     FileState::kRegular, 9},
    {"a byte more than the largest record", Kind::kFile, kTooLong + "\n[Foo]\nfile_build=9",
     FileState::kUnreadable, 0, TextEncoding::kUtf8,
     "it is larger than 4 KiB, too large for a version record"},
    {"a number beyond 32 bits", Kind::kFile, "[Foo]\nfile_major=2\nfile_build=99999999999\n",
     FileState::kUnreadable, 0, TextEncoding::kUtf8,
     "its file_build is no number from -2147483648 to 2147483647"},
    {"a number beyond 32 bits under a key not asked for", Kind::kFile,
     "[Foo]\nother=99999999999\nfile_build=8\n", FileState::kRegular, 8},
    {"a number beyond 32 bits in another section", Kind::kFile,
     "[Bar]\nfile_build=99999999999\n[Foo]\nfile_build=8\n", FileState::kRegular, 8},
};

// Lets googletest print a failing row by its what rather than by its bytes.
void PrintTo(const RecordFile& file, std::ostream* out) { *out << file.what; }

class ReadProfileIntsTest : public testing::TestWithParam<RecordFile> {
 protected:
  TestDirectory directory_;
};

// The file is read whole; a missing one gives the defaults, and one that can't
// be read sets no value at all.
TEST_P(ReadProfileIntsTest, ReadsTheWholeFile) {
  const RecordFile& file = GetParam();
  const std::string path = directory_.Path("Foo.kestrova");
  // A kMissing row creates nothing, so the path stays absent.
  if (file.kind == Kind::kFile) TestDirectory::Write(path, file.text);
  if (file.kind == Kind::kDirectory) std::filesystem::create_directory(path);

  // No readable row sets file_major, so it must keep its default of 1. file_build's -7 shows
  // whether a default passed through.
  profile::ProfileKey keys[] = {{"file_major", 1, 0}, {"file_build", -7, 0}};
  const platform::Directory directory(directory_.Root());
  const profile::ProfileFile read =
      profile::ReadProfileInts(directory, "Foo.kestrova", "Foo", keys, std::size(keys), kLargest);
  EXPECT_EQ(read.state, file.state);
  EXPECT_EQ(read.encoding, file.encoding);
  EXPECT_EQ(read.problem, file.problem);
  // For an unreadable file both keys are expected to hold 0 afterwards, whatever their defaults
  // were.
  EXPECT_EQ(keys[0].value, file.state == FileState::kUnreadable ? 0 : 1);
  EXPECT_EQ(keys[1].value, file.expected);
}

// Each case is named from its row's what through TestCaseName.
INSTANTIATE_TEST_SUITE_P(Files, ReadProfileIntsTest, testing::ValuesIn(kRecordFiles),
                         [](const auto& info) { return TestCaseName(info.param.what); });

}  // namespace
