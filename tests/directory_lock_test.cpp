// The lock that makes the runs on one directory take turns, the same on every
// platform: a second lock waits for the first, and the lock file stays empty.

#include "platform/directory_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "test_directory.h"

namespace {

TEST(DirectoryLockTest, ASecondLockWaitsForTheFirst) {
  const TestDirectory directory;
  const platform::Directory opened(directory.Root());
  std::atomic<bool> secondHeld{false};
  std::thread second;
  {
    const platform::DirectoryLock first({&opened});
    ASSERT_TRUE(first.IsHeld());
    second = std::thread([&] { secondHeld = platform::DirectoryLock({&opened}).IsHeld(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(secondHeld);
  }
  second.join();
  EXPECT_TRUE(secondHeld);
  EXPECT_EQ(TestDirectory::Read(directory.Path("kestrova.lock")), "") << "it stays empty";
}

// A failure names the directory whose lock couldn't be taken by its path,
// whatever its place in the list, and gives the system's reason.
TEST(DirectoryLockTest, AFailureNamesTheDirectoryThatCouldNotBeLocked) {
  const TestDirectory directory;
  const platform::Directory opened(directory.Root());
  const platform::Directory missing(directory.Path("missing"));
  ASSERT_FALSE(missing.IsOpen());
  const platform::DirectoryLock lock({&opened, &missing});
  ASSERT_FALSE(lock.IsHeld());
  EXPECT_EQ(lock.GetFailure()->directory, missing.GetPath());
  EXPECT_TRUE(lock.GetFailure()->error.IsFailure());
}

}  // namespace
