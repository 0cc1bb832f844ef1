// The file wrapper's cases that only POSIX can set up: permission bits, and a
// device that fails every write.

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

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

// What opening a replacement of path raises: its code, unit and message, or "nothing".
std::string ReplacementFailure(const std::string& path) {
  CzzFile file(path.c_str());
  try {
    file.OpenReplacement("wt");
  } catch (const CzzException& error) {
    return std::to_string(error.GetCode()) + " " + error.GetUnit().c_str() + ": " +
           error.GetMessage().c_str();
  }
  return "nothing";
}

// Root writes read-only files, so as root the attempt is made in a child
// process that runs as nobody; the directory is then nobody's to write in.
TEST_F(PosixFileTest, AReplacementIsRefusedForAReadOnlyFile) {
  const std::string readOnly = directory_.Path("read-only");
  TestDirectory::Write(readOnly, "kept");
  chmod(readOnly.c_str(), 0444);
  const std::string expected = "2053 zz_file: Couldn't open file " + readOnly + " (wt)";
  if (geteuid() != 0) {
    EXPECT_EQ(ReplacementFailure(readOnly), expected);
  } else {
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "root writes read-only files, and there is no nobody";
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    ASSERT_EQ(chown(directory_.Path("").c_str(), uid, gid), 0);
    // The child reports a different outcome on standard error and fails.
    EXPECT_EXIT(
        {
          if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
          const std::string failure = ReplacementFailure(readOnly);
          std::fprintf(stderr, "%s", failure.c_str());
          _exit(failure == expected ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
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
