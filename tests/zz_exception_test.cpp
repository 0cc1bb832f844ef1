#include "zz/zz_exception.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

const CzzErrorTrail* Trail() { return CzzException::GetTrail(); }

TEST(ZzExceptionTest, HoldsWhatTheRaiserGave) {
  const CzzException error(20, "zz_arguments", 2050, "Argument -p is missing");
  EXPECT_EQ(error.GetLine(), 20);
  EXPECT_EQ(error.GetUnit(), "zz_arguments");
  EXPECT_EQ(error.GetCode(), 2050);
  EXPECT_EQ(error.GetMessage(), "Argument -p is missing");
  EXPECT_EQ(error.GetExtraText(), "");
  EXPECT_EQ(error.GetReason(), "");
  EXPECT_NE(error.GetTime(), static_cast<std::time_t>(-1));
  const CzzException failed(7, "zz_file", 2055, "Couldn't write file p/a", "Disk quota exceeded");
  EXPECT_EQ(failed.GetMessage(), "Couldn't write file p/a");
  EXPECT_EQ(failed.GetReason(), "Disk quota exceeded");
}

TEST(ZzExceptionTest, OneExceptionMakesATrailOfOneEntryAndTakesItAlong) {
  ASSERT_EQ(Trail(), nullptr);
  {
    const CzzException error(1, "unit", 2050, "first");
    ASSERT_NE(Trail(), nullptr);
    EXPECT_EQ(Trail()->GetRefCount(), 1);
    ASSERT_EQ(Trail()->GetEntryCount(), 1u);
    EXPECT_EQ(Trail()->GetEntry(0).GetText(), "first");
    EXPECT_EQ(Trail()->GetEntry(0).GetCode(), 2050);
  }
  EXPECT_EQ(Trail(), nullptr);
}

TEST(ZzExceptionTest, ACopyAddsAReferenceButNoEntry) {
  auto original = std::make_unique<CzzException>(5, "unit", 2053, "message", "reason");
  {
    const CzzException copy(*original);
    EXPECT_EQ(Trail()->GetRefCount(), 2);
    EXPECT_EQ(Trail()->GetEntryCount(), 1u);
    EXPECT_EQ(copy.GetTime(), original->GetTime());
    EXPECT_EQ(copy.GetMessage(), "message");
    EXPECT_EQ(copy.GetReason(), "reason");
    EXPECT_EQ(copy.GetUnit(), "unit");
    EXPECT_EQ(copy.GetLine(), 5);
    EXPECT_EQ(copy.GetCode(), 2053);
    EXPECT_EQ(copy.GetExtraText(), "");

    original.reset();
    ASSERT_NE(Trail(), nullptr) << "the copy still holds the trail";
    EXPECT_EQ(Trail()->GetRefCount(), 1);
  }
  EXPECT_EQ(Trail(), nullptr);
}

TEST(ZzExceptionTest, LiveExceptionsStackNewestFirstAndANewTrailStartsEmpty) {
  {
    const CzzException first(1, "unit", 1, "first");
    auto second = std::make_unique<CzzException>(2, "unit", 2, "");
    ASSERT_EQ(Trail()->GetEntryCount(), 2u);
    EXPECT_EQ(Trail()->GetEntry(0).GetText(), "");
    EXPECT_EQ(Trail()->GetEntry(0).GetCode(), 2);
    EXPECT_EQ(Trail()->GetEntry(1).GetText(), "first");
    second.reset();
    EXPECT_EQ(Trail()->GetRefCount(), 1);
    EXPECT_EQ(Trail()->GetEntryCount(), 2u) << "entries stay until the trail goes";
  }
  ASSERT_EQ(Trail(), nullptr);
  const CzzException later(3, "unit", 3, "later");
  ASSERT_EQ(Trail()->GetEntryCount(), 1u);
  EXPECT_EQ(Trail()->GetEntry(0).GetText(), "later");
}

TEST(ZzExceptionTest, AThrownExceptionLeavesNoTrailOnceHandled) {
  try {
    throw CzzException(__LINE__, "unit", 4711, "thrown");
  } catch (const CzzException& error) {
    EXPECT_EQ(Trail()->GetEntryCount(), 1u);
    EXPECT_EQ(error.GetCode(), 4711);
  }
  EXPECT_EQ(Trail(), nullptr);
}

}  // namespace
