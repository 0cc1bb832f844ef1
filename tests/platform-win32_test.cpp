// What only Windows shows of the layer over the operating system: text mode
// line ends, the read-only attribute, replacing a file that a reader holds
// open, the lock file of a project directory, the profile reader's paths, and
// a child process that can't be started.

#include <windows.h>
// windows.h renames it to its ANSI form; CzzException's keeps its name.
#undef GetMessage

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "expect_raise.h"
#include "platform/child_process.h"
#include "platform/directory_lock.h"
#include "platform/system_error.h"
#include "profile/profile.h"
#include "test_directory.h"
#include "zz/zz_file.h"

namespace {

// Opens path as a reader that doesn't share deletion, such as many editors and
// compilers: until it is closed, the file can't be replaced.
HANDLE HoldOpen(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

class WindowsFileTest : public testing::Test {
 protected:
  // A replacement holding "new" for a record of "old" that a reader holds open.
  CzzFile ReplaceHeldRecord(const std::string& path, HANDLE* reader) {
    TestDirectory::Write(path, "old");
    *reader = HoldOpen(path);
    EXPECT_NE(*reader, INVALID_HANDLE_VALUE);
    CzzFile file(opened_, "record");
    file.OpenReplacement("wt", ".tmp");
    file.Write("new", 3);
    return file;
  }

  TestDirectory directory_;
  const platform::Directory opened_{directory_.Root()};
};

TEST_F(WindowsFileTest, AReplacementWritesTheLineEndsOfItsMode) {
  const std::string path = directory_.Path("record");
  for (const auto& [mode, expected] : {std::pair<const char*, const char*>{"wt", "a\r\nb\r\n"},
                                       {"w", "a\r\nb\r\n"},
                                       {"wb", "a\nb\n"}}) {
    CzzFile file(opened_, "record");
    file.OpenReplacement(mode, ".tmp");
    file.Write("a\nb\n", 4);
    file.Commit();
    EXPECT_EQ(TestDirectory::Read(path), expected) << mode;
  }
}

TEST_F(WindowsFileTest, AReplacementIsRefusedForAReadOnlyFile) {
  const std::string readOnly = directory_.Path("read-only");
  TestDirectory::Write(readOnly, "kept");
  ASSERT_TRUE(SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
  CzzFile guarded(opened_, "read-only");
  ExpectRaise([&] { guarded.OpenReplacement("wt", ".tmp"); }, 2053, "zz_file",
              "Couldn't open file " + readOnly + " (wt)");
  EXPECT_EQ(TestDirectory::Read(readOnly), "kept");
  EXPECT_EQ(directory_.List(), "read-only ");
  SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WindowsFileTest, AReplacementWaitsForAReaderToLetGo) {
  const std::string path = directory_.Path("record");
  HANDLE reader = INVALID_HANDLE_VALUE;
  CzzFile file = ReplaceHeldRecord(path, &reader);
  std::thread letGo([reader] {
    Sleep(150);
    CloseHandle(reader);
  });
  EXPECT_NO_THROW(file.Commit());
  letGo.join();
  EXPECT_EQ(TestDirectory::Read(path), "new");
  EXPECT_EQ(directory_.List(), "record ");
}

TEST_F(WindowsFileTest, AReplacementGivesUpOnAReaderThatHoldsOn) {
  const std::string path = directory_.Path("record");
  HANDLE reader = INVALID_HANDLE_VALUE;
  CzzFile file = ReplaceHeldRecord(path, &reader);
  try {
    file.Commit();
    ADD_FAILURE() << "the replacement didn't give up";
  } catch (const CzzException& error) {
    EXPECT_EQ(error.GetCode(), 2059);
    const std::string prefix = "Couldn't replace file " + path + ", held open by another program: ";
    EXPECT_EQ(error.GetMessage().substr(0, prefix.size()), prefix);
    EXPECT_GT(error.GetMessage().size(), prefix.size()) << "the system's reason";
  }
  CloseHandle(reader);
  EXPECT_EQ(TestDirectory::Read(path), "old");
  EXPECT_EQ(directory_.List(), "record ");
}

class WindowsLockTest : public testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directory(project_); }

  TestDirectory directory_;
  const std::string project_ = directory_.Path("project");
  const platform::Directory opened_{directory_.Path("project")};
};

TEST_F(WindowsLockTest, AReadOnlyLockFileStillLocks) {
  const std::string lockFile = project_ + "\\kestrova.lock";
  TestDirectory::Write(lockFile, "");
  ASSERT_TRUE(SetFileAttributesA(lockFile.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(platform::DirectoryLock({&opened_}).IsHeld());
  SetFileAttributesA(lockFile.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WindowsLockTest, NoDirectoryToLockWithoutADirectory) {
  const std::string file = directory_.Path("file");
  TestDirectory::Write(file, "");
  for (const std::string& path : {directory_.Path("missing"), file, std::string()}) {
    EXPECT_FALSE(platform::Directory(path).IsOpen()) << '"' << path << '"';
  }
  EXPECT_EQ(directory_.List(), "file project ");
}

TEST_F(WindowsLockTest, ALockThatCantBeTakenSaysWhy) {
  std::filesystem::create_directory(project_ + "\\kestrova.lock");
  const platform::DirectoryLock lock({&opened_});
  ASSERT_FALSE(lock.IsHeld());
  EXPECT_TRUE(lock.GetFailure()->error.IsFailure());
}

// A file that is no program can't be started. The reason is the system's for
// that, in the words of every other message: without the full stop that the
// system puts after them.
TEST(WindowsChildProcessTest, AFileThatIsNoProgramSaysWhyItCantRun) {
  const TestDirectory directory;
  const std::string path = directory.Path("text.exe");
  TestDirectory::Write(path, "no program\r\n");
  const platform::ChildProcessResult result = platform::RunChildProcess(
      {path}, {}, std::chrono::steady_clock::now() + std::chrono::seconds(60));
  EXPECT_EQ(result.outcome, platform::ChildProcessResult::Outcome::kFailed);
  ASSERT_TRUE(result.failure.Is(ERROR_BAD_EXE_FORMAT)) << result.failure.DescribeFailure();
  EXPECT_NE(result.failure.Describe().back(), '.') << result.failure.Describe();
}

TEST(WindowsProfileTest, ReadsARecordByARelativePath) {
  const TestDirectory directory;
  const std::filesystem::path record = directory.Path("Foo.kestrova");
  TestDirectory::Write(record.string(), "[Foo]\r\nfile_build=41\r\n");
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(record.parent_path());
  const std::string up = "..\\" + record.parent_path().filename().string();
  for (const std::string& path : {std::string("."), std::string(".\\."), up}) {
    const platform::Directory project(path);
    profile::ProfileKey keys[] = {{"file_build", -7, 0}, {"product_build", -7, 0}};
    EXPECT_EQ(profile::ReadProfileInts(project, "Foo.kestrova", "Foo", keys, 2).state,
              platform::FileState::kRegular);
    EXPECT_EQ(keys[0].value, 41) << path;
    EXPECT_EQ(keys[1].value, -7) << path;
  }
  std::filesystem::current_path(previous);
}

}  // namespace
