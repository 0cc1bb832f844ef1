/*
 * Tests BuildMarkText and ReadBuildMark against each other. Each parameter case is written,
 * compared with its expected text and read back, and the other tests cover a name cut to keep the
 * mark within its size, texts the reader refuses, and a mark that stops at its NUL.
 */
#include "tool/build_mark.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The first four numbers are the file version and the last four the product version; the text pads
// them as 1.02.0003.0042, the second two digits wide and the last two four.
const VersionNumbers kNumbers = {1, 2, 3, 42, 2, 0, 0, 42};
const std::string kCommit = "3f1c9e0a7b5d2e8f4a6c1b0d9e7f5a3c2b1d0e9f";

struct MarkCase {
  const char* name;
  BuildMark mark;
  std::string text;
};

class BuildMarkTest : public testing::TestWithParam<MarkCase> {};

// The text is the documented format, and it reads back as the mark it came from.
TEST_P(BuildMarkTest, WritesTheFormatAndReadsItBack) {
  const MarkCase& c = GetParam();
  const CzzString text = BuildMarkText(c.mark);
  EXPECT_EQ(text, c.text);
  // The size counts the NUL that c_str ends with, as the bytes of a program would hold it.
  const std::optional<BuildMark> read = ReadBuildMark(text.c_str(), text.size() + 1);
  ASSERT_TRUE(read) << text;
  EXPECT_EQ(read->application, c.mark.application);
  // Writing what was read must give the same text, which checks the numbers without comparing each
  // one.
  EXPECT_EQ(BuildMarkText(*read), text);
  EXPECT_EQ(read->commit.has_value(), c.mark.commit.has_value());
  if (read->commit) {
    EXPECT_EQ(read->commit->id, c.mark.commit->id);
    EXPECT_EQ(read->commit->dirty, c.mark.commit->dirty);
  }
}

// The lambda makes each case's name its test's name.
INSTANTIATE_TEST_SUITE_P(
    Marks, BuildMarkTest,
    testing::Values(
        MarkCase{"plain",
                 {"Foo", kNumbers, std::nullopt},
                 "@(#)kestrova Foo file 1.02.0003.0042 product 2.00.0000.0042"},
        MarkCase{"commit",
                 {"Foo", kNumbers, SourceCommit{kCommit, false}},
                 "@(#)kestrova Foo file 1.02.0003.0042 product 2.00.0000.0042 commit " + kCommit},
        MarkCase{"modified",
                 {"Foo", kNumbers, SourceCommit{kCommit, true}},
                 "@(#)kestrova Foo file 1.02.0003.0042 product 2.00.0000.0042 commit " + kCommit +
                     " modified"},
        MarkCase{"no_commit",
                 {"Foo", kNumbers, SourceCommit{"", false}},
                 "@(#)kestrova Foo file 1.02.0003.0042 product 2.00.0000.0042 commit none"},
        // The name goes up to the last " file ", so it may hold the words.
        MarkCase{"name_with_the_words",
                 {"my file 1 product x", kNumbers, std::nullopt},
                 "@(#)kestrova my file 1 product x file 1.02.0003.0042 product 2.00.0000.0042"},
        MarkCase{"largest_numbers",
                 {"A", {2147483647, 2147483647, 2147483647, 2147483647, 0, 0, 0, 0}, std::nullopt},
                 "@(#)kestrova A file 2147483647.2147483647.2147483647.2147483647 product "
                 "0.00.0000.0000"}),
    [](const testing::TestParamInfo<MarkCase>& info) { return std::string(info.param.name); });

// A long name is cut so that the mark keeps to its size, and never inside a
// UTF-8 sequence.
TEST(BuildMarkSizeTest, ALongNameIsCutBetweenCharacters) {
  std::string name;
  // Each "\xC3\xA9" is one character of two bytes, 400 bytes in all, so a cut between characters
  // leaves an even count.
  for (int i = 0; i < 200; ++i) name += "\xC3\xA9";
  // The largest numbers and a long modified commit make the rest of the mark as long as it gets,
  // so the name has to be cut.
  const BuildMark mark{name,
                       {2147483647, 2147483647, 2147483647, 2147483647, 2147483647, 2147483647,
                        2147483647, 2147483647},
                       SourceCommit{std::string(64, 'a'), true}};
  const CzzString text = BuildMarkText(mark);
  EXPECT_LE(text.size() + 1, kBuildMarkMostBytes);
  // The mark may fall one byte short of the limit, where a two-byte character didn't fit whole.
  EXPECT_GE(text.size() + 1, kBuildMarkMostBytes - 1);
  // Without the NUL in the size, the reader must take a mark that runs to the end of its bytes.
  const std::optional<BuildMark> read = ReadBuildMark(text.c_str(), text.size());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->application.size() % 2, 0u) << read->application;
  // rfind from position 0 tests for a prefix: the name read is a start of the name written.
  EXPECT_EQ(name.rfind(read->application, 0), 0u);
}

// Text that only looks like a mark is none.
TEST(BuildMarkReadTest, TextThatIsNoMarkReadsAsNone) {
  // In order: the tag alone, no versions, an empty name, three file numbers, a space after the
  // end, a number past 2147483647, commit ids cut short or written otherwise, a misspelled
  // "modified", another tag, and a space after "@(#)".
  for (const std::string text : {
           "@(#)kestrova",
           "@(#)kestrova Foo",
           "@(#)kestrova  file 1.02.0003.0042 product 2.00.0000.0042",
           "@(#)kestrova Foo file 1.02.0003 product 2.00.0000.0042",
           "@(#)kestrova Foo file 1.02.0003.0042 product 2.00.0000.0042 ",
           "@(#)kestrova Foo file 1.02.0003.0042 product 2.00.0000.2147483648",
           "@(#)kestrova Foo file 1.02.0003.0042 product 2.00.0000.0042 commit 3f1c9",
           "@(#)kestrova Foo file 1.02.0003.0042 product 2.00.0000.0042 commit none modifie",
           "@(#)kestrova Foo file 1.02.0003.0042 product 2.00.0000.0042 commit ABCDEF0123",
           "@(#)kestrovb Foo file 1.02.0003.0042 product 2.00.0000.0042",
           "@(#) kestrova Foo file 1.02.0003.0042 product 2.00.0000.0042",
       }) {
    EXPECT_FALSE(ReadBuildMark(text.data(), text.size())) << text;
  }
}

// The mark ends at its NUL, whatever bytes follow it in the program.
TEST(BuildMarkReadTest, TheMarkEndsAtItsNul) {
  // Appending '\0' as a character keeps it in the string, where inside a literal it would end the
  // text taken from it.
  const std::string bytes =
      std::string("@(#)kestrova Foo file 1.02.0003.0042 product 2.00.0000.0042") + '\0' + "junk";
  const std::optional<BuildMark> read = ReadBuildMark(bytes.data(), bytes.size());
  ASSERT_TRUE(read);
  // 42 is the last of the eight numbers, so the whole mark before the NUL was read.
  EXPECT_EQ(read->numbers.product_build, 42);
  EXPECT_FALSE(read->commit);
}

}  // namespace
