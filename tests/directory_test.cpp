// Telling whether two opened directories are one, however their paths name it,
// and making a file only where nothing of its name is.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/directory.h"
#include "test_directory.h"

namespace {

// Paths through "." and "sub/.." name the root in other words; the sibling "sub" and a path never
// made are other directories.
TEST(DirectoryTest, IsTheSameOnlyAsItself) {
  const TestDirectory directory;
  std::filesystem::create_directory(directory.Path("sub"));
  const platform::Directory root(directory.Root());
  const std::filesystem::path sub = directory.Path("sub");
  const struct {
    std::string path;
    bool same;
  } kOthers[] = {
      {directory.Root(), true},
      {(std::filesystem::path(directory.Root()) / ".").string(), true},
      {(sub / "..").string(), true},
      {sub.string(), false},
      {directory.Path("missing"), false},
  };
  for (const auto& other : kOthers) {
    const platform::Directory opened(other.path);
    // Both orders are checked, so the comparison must not depend on which side is asked.
    EXPECT_EQ(root.IsSameAs(opened), other.same) << other.path;
    EXPECT_EQ(opened.IsSameAs(root), other.same) << other.path;
  }
  const platform::Directory missing(directory.Path("missing"));
  // A directory that failed to open isn't the same even as itself.
  EXPECT_FALSE(missing.IsSameAs(missing)) << "a directory that isn't open is no directory";
}

TEST(DirectoryTest, CreatesANewFileOnlyWhereNothingOfItsNameIs) {
  const TestDirectory directory;
  const platform::Directory opened(directory.Root());
  ASSERT_TRUE(platform::CreateNewFile(opened, "new", "made"));
  EXPECT_EQ(TestDirectory::Read(directory.Path("new")), "made");

  // A file made by other means and one made by the call itself are both refused, and both keep
  // their contents.
  TestDirectory::Write(directory.Path("earlier"), "kept");
  EXPECT_FALSE(platform::CreateNewFile(opened, "earlier", "made"));
  EXPECT_EQ(TestDirectory::Read(directory.Path("earlier")), "kept");
  EXPECT_FALSE(platform::CreateNewFile(opened, "new", "again"));
  EXPECT_EQ(TestDirectory::Read(directory.Path("new")), "made");
}

// A file that can't be read comes back with the reason of the call that
// failed, however many calls the reading made after it.
TEST(DirectoryTest, AFailedReadOrProbeCarriesItsReason) {
  const TestDirectory directory;
  std::filesystem::create_directory(directory.Path("folder"));
  const platform::Directory opened(directory.Root());
  // A missing name must report a missing file, while a folder exists but can't be read as a file,
  // so its failure isn't a missing one.
  const struct {
    const char* name;
    platform::FileState state;
    bool missing;
  } kCases[] = {
      {"absent", platform::FileState::kMissing, true},
      {"folder", platform::FileState::kUnreadable, false},
  };
  for (const auto& file : kCases) {
    std::string text;
    platform::SystemError readFailure;
    EXPECT_EQ(platform::ReadWholeFile(opened, file.name, &text, 100, &readFailure), file.state)
        << file.name;
    platform::SystemError probeFailure;
    EXPECT_EQ(platform::ProbeFile(opened, file.name, &probeFailure), file.state) << file.name;
    // A read and a probe of the same name must fail alike, each with a reason that can be
    // described.
    for (const platform::SystemError* failure : {&readFailure, &probeFailure}) {
      EXPECT_TRUE(failure->IsFailure()) << file.name;
      EXPECT_EQ(failure->IsMissing(), file.missing) << file.name;
      EXPECT_NE(failure->Describe(), "") << file.name;
    }
  }
}

}  // namespace
