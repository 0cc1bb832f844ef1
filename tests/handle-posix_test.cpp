// UniqueFd, the one owner of a POSIX descriptor: it closes what it holds once,
// and a move hands the descriptor over, leaving the source with none.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <utility>

#include "platform/unique_fd-posix.h"

namespace {

bool IsOpenDescriptor(int fd) { return fcntl(fd, F_GETFD) != -1; }

int OpenNull() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFdTest, AMoveLeavesTheSourceEmptyAndTheDescriptorIsClosedOnce) {
  int number = -1;
  platform::UniqueFd source(OpenNull());
  {
    platform::UniqueFd target(std::move(source));
    number = target.Get();
    // What a move leaves behind is what is tested here.
    EXPECT_FALSE(source.IsOpen());  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(IsOpenDescriptor(number));
  }
  EXPECT_FALSE(IsOpenDescriptor(number)) << "the target closed it";
  // The lowest free number is taken again: were the emptied source to close
  // its old number too, it would close this file.
  const platform::UniqueFd reopened(OpenNull());
  ASSERT_EQ(reopened.Get(), number);
  source.Reset();
  EXPECT_TRUE(IsOpenDescriptor(reopened.Get()));
}

TEST(UniqueFdTest, AMoveAssignmentClosesWhatTheTargetHeld) {
  platform::UniqueFd target(OpenNull());
  const int replaced = target.Get();
  platform::UniqueFd source(OpenNull());
  const int moved = source.Get();
  target = std::move(source);
  EXPECT_FALSE(IsOpenDescriptor(replaced));
  EXPECT_EQ(target.Get(), moved);
  EXPECT_FALSE(source.IsOpen());  // NOLINT(bugprone-use-after-move)
}

TEST(UniqueFdTest, ReleaseGivesTheDescriptorUpOpen) {
  platform::UniqueFd fd(OpenNull());
  const int released = fd.Release();
  EXPECT_FALSE(fd.IsOpen());
  EXPECT_TRUE(IsOpenDescriptor(released));
  close(released);
}

}  // namespace
