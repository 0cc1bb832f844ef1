#include "zz/zz_string.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ZzStringTest, EmptyValuesGiveAnEmptyCString) {
  EXPECT_STREQ(CzzString().c_str(), "");
  EXPECT_STREQ(CzzString(static_cast<const char*>(nullptr)).c_str(), "");
}

TEST(ZzStringTest, ComparesBytesAsUnsignedCharacters) {
  EXPECT_LT(CzzString("a"), CzzString("\xE4"));
  EXPECT_LT(CzzString("ab"), CzzString("abc"));
}

TEST(ZzFormatTest, NullFormatGivesEmptyText) { EXPECT_EQ(zzFormat(nullptr), ""); }

TEST(ZzFormatTest, FormatsPlaceholders) {
  EXPECT_EQ(zzFormat("%d", 7), "7");
  EXPECT_EQ(zzFormat("%d.%02d.%04d.%04d", 1, 2, 3, 10000), "1.02.0003.10000");
}

TEST(ZzFormatTest, CopiesPercentSignsOfArgumentsUnchanged) {
  EXPECT_EQ(zzFormat("Couldn't open file %s (%s)", "C:\\100%s\\x", "wt"),
            "Couldn't open file C:\\100%s\\x (wt)");
}

// Results around and far beyond the 4096-byte stack buffer come back whole.
TEST(ZzFormatTest, NeverCutsALongResult) {
  for (const size_t length : {4094u, 4095u, 4096u, 4097u, 100000u}) {
    const std::string path(length, 'p');
    const CzzString result = zzFormat("[%s]", path.c_str());
    ASSERT_EQ(result.size(), length + 2) << length;
    EXPECT_EQ(result, "[" + path + "]");
  }
}

}  // namespace
