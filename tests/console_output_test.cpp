// The console of a run on Windows: while a ConsoleOutput lives, the console
// reads output in the program's code page, and afterwards it has its own code
// page back. The program carries kestrova.exe's manifest, so that its code
// page is kestrova's: UTF-8. A program under Wine has a console only in a
// terminal, so ctest runs this one through tests/wine/in_terminal.py.

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/console.h"

namespace {

// OEM United States, a console's code page on western systems.
const UINT kConsoleCodePage = 437;

class ConsoleOutputTest : public testing::Test {
 protected:
  void SetUp() override {
    own_ = GetConsoleOutputCP();
    ASSERT_NE(own_, 0u) << "no console: run this test in a terminal";
    ASSERT_TRUE(SetConsoleOutputCP(kConsoleCodePage));
  }
  void TearDown() override {
    if (own_ != 0) SetConsoleOutputCP(own_);
  }

 private:
  UINT own_ = 0;
};

TEST_F(ConsoleOutputTest, TheConsoleReadsUtf8ForTheRunOnly) {
  ASSERT_EQ(GetACP(), static_cast<UINT>(CP_UTF8)) << "the manifest's code page is not in force";
  {
    const platform::ConsoleOutput console;
    EXPECT_EQ(GetConsoleOutputCP(), static_cast<UINT>(CP_UTF8));
  }
  EXPECT_EQ(GetConsoleOutputCP(), kConsoleCodePage);
}

}  // namespace
