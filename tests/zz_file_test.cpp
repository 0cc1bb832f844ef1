#include "zz/zz_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "expect_raise.h"
#include "platform/atomic_file.h"
#include "platform/directory.h"
#include "test_directory.h"

namespace {

class ZzFileTest : public testing::Test {
 protected:
  TestDirectory directory_;
  const platform::Directory opened_{directory_.Root()};
};

TEST_F(ZzFileTest, ReportsFilesThatCantBeOpenedOrAreNotOpen) {
  const platform::Directory absent(directory_.Path("absent"));
  CzzFile inAbsent(absent, "record");
  const std::string path = absent.PathOf("record");
  ExpectRaise([&] { inAbsent.Write("x", 1); }, 2054, "zz_file", "File not opened " + path);
  ExpectRaise([&] { inAbsent.OpenReplacement("wt", ".tmp"); }, 2053, "zz_file",
              "Couldn't open file " + path + " (wt)");
  ExpectRaise([&] { inAbsent.Write("x", 1); }, 2054, "zz_file", "File not opened " + path);
  ExpectRaise([&] { inAbsent.Commit(); }, 2054, "zz_file", "File not opened " + path);
}

// A caller that reports the failure as its own kind gets it as a value, with
// nothing raised and nothing made.
TEST_F(ZzFileTest, TryingToOpenReturnsWhyItCouldnt) {
  std::filesystem::create_directory(directory_.Path("record"));
  CzzFile file(opened_, "record");
  EXPECT_FALSE(file.TryOpenReplacement("wt", ".tmp"));
  EXPECT_TRUE(file.GetOpenFailure().IsFailure());
  EXPECT_EQ(directory_.List(), "record ");
  ExpectRaise([&] { file.Commit(); }, 2054, "zz_file", "File not opened " + file.GetPath());
}

// A failed open, whether tried or raised, leaves the file ready to be opened.
TEST_F(ZzFileTest, CanBeOpenedAgainAfterAFailedOpen) {
  const std::string path = directory_.Path("later");
  for (const bool trying : {true, false}) {
    std::filesystem::create_directory(path);
    CzzFile file(opened_, "later");
    if (trying) {
      EXPECT_FALSE(file.TryOpenReplacement("wt", ".tmp"));
    } else {
      ExpectRaise([&] { file.OpenReplacement("wb", ".tmp"); }, 2053, "zz_file",
                  "Couldn't open file " + opened_.PathOf("later") + " (wb)");
    }
    std::filesystem::remove(path);
    if (trying) {
      EXPECT_TRUE(file.TryOpenReplacement("wt", ".tmp"));
    } else {
      file.OpenReplacement("wt", ".tmp");
    }
    file.Write("ok", 2);
    file.Commit();
    EXPECT_EQ(TestDirectory::Read(path), "ok") << trying;
    std::filesystem::remove(path);
  }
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
