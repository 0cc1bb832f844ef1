// Telling whether two opened directories are one, however their paths name it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/directory.h"
#include "test_directory.h"

namespace {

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
    EXPECT_EQ(root.IsSameAs(opened), other.same) << other.path;
    EXPECT_EQ(opened.IsSameAs(root), other.same) << other.path;
  }
  const platform::Directory missing(directory.Path("missing"));
  EXPECT_FALSE(missing.IsSameAs(missing)) << "a directory that isn't open is no directory";
}

}  // namespace
