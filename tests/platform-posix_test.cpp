// The file wrapper's cases that only POSIX can set up: permission bits, and a
// device that fails every write.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "test_directory.h"
#include "zz_file_test.h"

namespace {

class PosixFileTest : public testing::Test {
 protected:
  TestDirectory directory_;
};

TEST_F(PosixFileTest, AReplacementKeepsThePermissions) {
  const std::string path = directory_.Path("record");
  TestDirectory::Write(path, "old");
  chmod(path.c_str(), 0640);
  CzzFile file(path.c_str());
  file.OpenReplacement("wt");
  file.Write("new", 3);
  file.Close();
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST_F(PosixFileTest, AReplacementIsRefusedForAReadOnlyFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
  const std::string readOnly = directory_.Path("read-only");
  TestDirectory::Write(readOnly, "kept");
  chmod(readOnly.c_str(), 0444);
  CzzFile guarded(readOnly.c_str());
  ExpectRaise([&] { guarded.OpenReplacement("wt"); }, 2053,
              "Couldn't open file " + readOnly + " (wt)");
  EXPECT_EQ(TestDirectory::Read(readOnly), "kept");
}

// A full device accepts the buffered write and fails when it is flushed.
TEST_F(PosixFileTest, AFailedFlushIsReported) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  CzzFile file("/dev/full");
  file.Open("w");
  file.Write("lost", 4);
  ExpectRaise([&] { file.Flush(); }, 2055, "Couldn't write file /dev/full");
  file.Write("lost", 4);
  ExpectRaise([&] { file.Close(); }, 2055, "Couldn't write file /dev/full");
  ExpectRaise([&] { file.Flush(); }, 2054, "File not opened /dev/full");
}

}  // namespace
