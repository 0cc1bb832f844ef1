#include "zz/zz_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "expect_raise.h"
#include "platform/directory.h"
#include "test_directory.h"

namespace {

class ZzFileTest : public testing::Test {
 protected:
  TestDirectory directory_;
  const platform::Directory opened_{directory_.Root()};
};

TEST_F(ZzFileTest, WritesInPlaceAndClosesOnce) {
  const std::string path = directory_.Path("plain.txt");
  CzzFile file(path.c_str());
  file.Open("wt");
  file.Open("r");  // already open: the first stream stays
  EXPECT_EQ(file.Write("abc", 3), 3u);
  EXPECT_EQ(file.Write("", 0), 0u);
  file.Close();
  file.Close();
  EXPECT_EQ(TestDirectory::Read(path), "abc");
  ExpectRaise([&] { file.Write("x", 1); }, 2054, "zz_file", "File not opened " + path);
}

TEST_F(ZzFileTest, ReportsFilesThatCantBeOpenedOrAreNotOpen) {
  const std::string missing = directory_.Path("no such directory/100%s.txt");
  CzzFile file(missing.c_str());
  ExpectRaise([&] { file.Write("x", 1); }, 2054, "zz_file", "File not opened " + missing);
  ExpectRaise([&] { file.Open("wt"); }, 2053, "zz_file", "Couldn't open file " + missing + " (wt)");
  ExpectRaise([&] { file.Write("x", 1); }, 2054, "zz_file", "File not opened " + missing);
  // Only a file named in an open directory can be replaced.
  ExpectRaise([&] { file.OpenReplacement("wt", ".tmp"); }, 2053, "zz_file",
              "Couldn't open file " + missing + " (wt)");

  const platform::Directory absent(directory_.Path("absent"));
  CzzFile inAbsent(absent, "record");
  ExpectRaise([&] { inAbsent.OpenReplacement("wt", ".tmp"); }, 2053, "zz_file",
              "Couldn't open file " + absent.PathOf("record") + " (wt)");

  CzzFile empty("");
  ExpectRaise([&] { empty.Open("r"); }, 2053, "zz_file", "Couldn't open file  (r)");
}

TEST_F(ZzFileTest, CanBeOpenedAgainAfterAFailedOpen) {
  const std::string path = directory_.Path("later.txt");
  CzzFile file(path.c_str());
  ExpectRaise([&] { file.Open("r"); }, 2053, "zz_file", "Couldn't open file " + path + " (r)");
  file.Open("w");
  file.Write("ok", 2);
  file.Close();
  EXPECT_EQ(TestDirectory::Read(path), "ok");
}

TEST_F(ZzFileTest, DestructionClosesAnOpenStream) {
  const std::string path = directory_.Path("destroyed.txt");
  {
    CzzFile file(path.c_str());
    file.Open("w");
    file.Write("flushed", 7);
  }
  EXPECT_EQ(TestDirectory::Read(path), "flushed");
}

TEST_F(ZzFileTest, AReplacementTakesTheFilesPlaceOnlyWhenCommitted) {
  const std::string path = directory_.Path("record");
  TestDirectory::Write(path, "old");
  CzzFile file(opened_, "record");
  file.OpenReplacement("wt", ".record.tmp");
  file.Write("new", 3);
  file.Finish(platform::Durability::kDurable);
  EXPECT_EQ(TestDirectory::Read(path), "old");
  ExpectRaise([&] { file.Write("x", 1); }, 2054, "zz_file",
              "File not opened " + opened_.PathOf("record"));
  file.Commit();
  EXPECT_EQ(TestDirectory::Read(path), "new");
  EXPECT_EQ(directory_.List(), "record ") << "the temporary file is gone";
}

TEST_F(ZzFileTest, AReplacementThatIsNotCommittedIsDiscarded) {
  const std::string path = directory_.Path("record");
  TestDirectory::Write(path, "old");
  for (const bool finished : {false, true}) {
    {
      CzzFile file(opened_, "record");
      file.OpenReplacement("wt", ".record.tmp");
      file.Write("new", 3);
      if (finished) file.Finish(platform::Durability::kVolatile);
    }
    EXPECT_EQ(TestDirectory::Read(path), "old") << finished;
    EXPECT_EQ(directory_.List(), "record ") << finished;
  }
}

TEST_F(ZzFileTest, ClosingAReplacementDiscardsIt) {
  const std::string path = directory_.Path("record");
  TestDirectory::Write(path, "old");
  CzzFile file(opened_, "record");
  file.OpenReplacement("wt", ".record.tmp");
  file.Write("new", 3);
  file.Close();
  ExpectRaise([&] { file.Commit(); }, 2054, "zz_file", "File not opened " + path);
  EXPECT_EQ(TestDirectory::Read(path), "old");
  EXPECT_EQ(directory_.List(), "record ");
}

TEST_F(ZzFileTest, AReplacementTakesThePlaceOfAKilledRunsLeftover) {
  TestDirectory::Write(directory_.Path(".record.tmp"), "left by a killed run");
  CzzFile file(opened_, "record");
  file.OpenReplacement("wt", ".record.tmp");
  file.Write("new", 3);
  file.Commit();
  EXPECT_EQ(TestDirectory::Read(directory_.Path("record")), "new");
  EXPECT_EQ(directory_.List(), "record ");
}

TEST_F(ZzFileTest, AReplacementIsRefusedForADirectory) {
  std::filesystem::create_directory(directory_.Path("folder"));
  CzzFile file(opened_, "folder");
  ExpectRaise([&] { file.OpenReplacement("wt", ".tmp"); }, 2053, "zz_file",
              "Couldn't open file " + opened_.PathOf("folder") + " (wt)");
  EXPECT_EQ(directory_.List(), "folder ");
}

TEST_F(ZzFileTest, AReplacementThatCantReplaceIsRemoved) {
  // A directory in the file's place can't be renamed over, once the check passed.
  const std::string path = directory_.Path("target");
  CzzFile file(opened_, "target");
  file.OpenReplacement("wt", ".target.tmp");
  file.Write("text", 4);
  std::filesystem::create_directory(path);
  std::filesystem::create_directory(path + "/inside");
  ExpectRaise([&] { file.Commit(); }, 2055, "zz_file",
              "Couldn't write file " + opened_.PathOf("target"));
  EXPECT_EQ(directory_.List(), "target ");
}

}  // namespace
