// Handle, the one owner of a Windows handle: it closes what it holds once, and
// a move hands the handle over, leaving the source with none.

#include <windows.h>

#include <gtest/gtest.h>

#include <utility>

#include "platform/handle-win32.h"

namespace {

bool IsOpenHandle(HANDLE handle) {
  DWORD flags = 0;
  return GetHandleInformation(handle, &flags) != 0;
}

HANDLE NewEvent() { return CreateEventA(nullptr, TRUE, FALSE, nullptr); }

TEST(HandleTest, AMoveLeavesTheSourceEmptyAndTheHandleIsClosedOnce) {
  HANDLE value = nullptr;
  platform::Handle source(NewEvent());
  {
    platform::Handle target(std::move(source));
    value = target.Get();
    // What a move leaves behind is what is tested here.
    EXPECT_FALSE(source.IsOpen());  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(IsOpenHandle(value));
  }
  EXPECT_FALSE(IsOpenHandle(value)) << "the target closed it";
  // The system may hand the same value out again: were the emptied source to
  // close its old value too, it would close this event.
  const platform::Handle reopened(NewEvent());
  source.Reset();
  EXPECT_TRUE(IsOpenHandle(reopened.Get()));
}

TEST(HandleTest, AMoveAssignmentClosesWhatTheTargetHeld) {
  platform::Handle target(NewEvent());
  const HANDLE replaced = target.Get();
  platform::Handle source(NewEvent());
  const HANDLE moved = source.Get();
  target = std::move(source);
  EXPECT_FALSE(IsOpenHandle(replaced));
  EXPECT_EQ(target.Get(), moved);
  EXPECT_FALSE(source.IsOpen());  // NOLINT(bugprone-use-after-move)
}

TEST(HandleTest, NeitherMarkOfAMissingHandleIsOpenOrClosed) {
  for (const HANDLE missing : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
    platform::Handle handle(missing);
    EXPECT_FALSE(handle.IsOpen());
    EXPECT_TRUE(handle.Close()) << "nothing to close is no failure";
  }
}

}  // namespace
