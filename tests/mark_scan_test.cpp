#include "tool/mark_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

const std::string kFoo = "@(#)kestrova Foo file 1.02.0003.0042 product 2.00.0000.0042";
const std::string kBar =
    "@(#)kestrova Bar file 3.00.0000.0007 product 3.00.0000.0007 commit "
    "3f1c9e0a7b5d2e8f4a6c1b0d9e7f5a3c2b1d0e9f modified";

// The marks' texts that a scan of bytes finds, read chunkBytes at a time, and
// given out by read in pieces of at most pieceBytes, as a pipe or a short read
// would give them.
std::vector<std::string> Scan(const std::string& bytes, std::size_t chunkBytes,
                              std::size_t pieceBytes) {
  std::size_t at = 0;
  const std::vector<BuildMark> marks = ScanMarks(
      [&](char* into, std::size_t size) {
        const std::size_t count = std::min({size, pieceBytes, bytes.size() - at});
        std::copy_n(bytes.data() + at, count, into);
        at += count;
        return count;
      },
      chunkBytes);
  std::vector<std::string> texts;
  texts.reserve(marks.size());
  for (const BuildMark& mark : marks) texts.push_back(BuildMarkText(mark));
  return texts;
}

std::string WithNul(const std::string& text) { return text + '\0'; }

// Wherever a mark falls against the chunks, at the start, across a chunk's
// end or at the end of the bytes, it is found once.
TEST(MarkScanTest, FindsAMarkWhereverItFallsAgainstTheChunks) {
  for (const std::size_t chunk :
       {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{300}, std::size_t{4096}}) {
    for (std::size_t before = 0; before < 700; before += 37) {
      const std::string bytes = std::string(before, '@') + WithNul(kFoo) + "tail";
      EXPECT_EQ(Scan(bytes, chunk, chunk), std::vector<std::string>{kFoo})
          << "chunk " << chunk << ", " << before << " bytes before";
      EXPECT_EQ(Scan(std::string(before, 'x') + WithNul(kFoo), chunk, 3),
                std::vector<std::string>{kFoo})
          << "at the end, chunk " << chunk;
    }
  }
}

// Each different mark once, in the order of their first place.
TEST(MarkScanTest, ListsEachDifferentMarkOnceInOrder) {
  const std::string bytes =
      "\x7f"
      "ELF" +
      WithNul(kBar) + std::string(5000, '\0') + WithNul(kFoo) + WithNul(kBar) + "@(#)other" +
      WithNul(kFoo);
  EXPECT_EQ(Scan(bytes, 1024, 1024), (std::vector<std::string>{kBar, kFoo}));
}

// A mark needs its NUL within its most bytes; text that only begins like one,
// or is cut off by the end of the bytes, is none.
TEST(MarkScanTest, TextThatOnlyBeginsLikeAMarkIsNone) {
  for (const std::string& bytes : {
           kFoo,
           kFoo + std::string(300, 'x') + '\0',
           std::string("@(#)kestrova ") + '\0',
           std::string("@(#)kestrova Foo file 1.02.0003.0042") + '\0',
           std::string(100000, '@'),
           std::string(),
       }) {
    EXPECT_EQ(Scan(bytes, 4096, 4096), std::vector<std::string>{}) << bytes.substr(0, 80);
  }
}

}  // namespace
