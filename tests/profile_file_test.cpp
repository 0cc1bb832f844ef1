#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "platform/profile.h"
#include "test_case_name.h"
#include "test_directory.h"

namespace {

enum class Kind { kFile, kDirectory, kMissing };

struct RecordFile {
  const char* what;
  Kind kind;
  std::string text;
  platform::FileState state;
  int expected;  // of file_build, whose default is -7
};

const std::string kLongComments(5 << 20, ';');

const RecordFile kRecordFiles[] = {
    {"a record", Kind::kFile, "[Foo]\nfile_build=41\n", platform::FileState::kRegular, 41},
    {"the section after 5 MB of comments", Kind::kFile, kLongComments + "\n[Foo]\nfile_build=9",
     platform::FileState::kRegular, 9},
    {"no line end after the last key", Kind::kFile, "[Foo]\nfile_build=12",
     platform::FileState::kRegular, 12},
    {"an empty file", Kind::kFile, "", platform::FileState::kRegular, -7},
    {"no file", Kind::kMissing, "", platform::FileState::kMissing, -7},
    {"a directory in the record's place", Kind::kDirectory, "", platform::FileState::kUnreadable,
     0},
};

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
  if (file.kind == Kind::kFile) TestDirectory::Write(path, file.text);
  if (file.kind == Kind::kDirectory) std::filesystem::create_directory(path);

  platform::ProfileKey keys[] = {{"file_major", 1, 0}, {"file_build", -7, 0}};
  const platform::Directory directory(directory_.Root());
  EXPECT_EQ(platform::ReadProfileInts(directory, "Foo.kestrova", "Foo", keys, std::size(keys)),
            file.state)
      << file.what;
  EXPECT_EQ(keys[0].value, file.state == platform::FileState::kUnreadable ? 0 : 1) << file.what;
  EXPECT_EQ(keys[1].value, file.expected) << file.what;
}

INSTANTIATE_TEST_SUITE_P(Files, ReadProfileIntsTest, testing::ValuesIn(kRecordFiles),
                         [](const auto& info) { return TestCaseName(info.param.what); });

}  // namespace
