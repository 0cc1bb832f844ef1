// A project that several machines share over NFS or SMB: which file systems
// those are, and how a step that another machine keeps from succeeding is
// tried again soon and often, rather than left to the kernel, which over NFS
// asks the server again only after a second, and later only every thirty.

#ifndef KESTROVA_PLATFORM_NETWORK_FILE_SYSTEM_LINUX_H_
#define KESTROVA_PLATFORM_NETWORK_FILE_SYSTEM_LINUX_H_

#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <random>
#include <thread>

#include "system_error.h"

namespace platform {

enum class FileSystem { kLocal, kNfs, kSmb };

// Which kind of file system the file open as fd is on, as far as a project
// that other machines share is concerned.
inline FileSystem FileSystemOf(int fd) {
  const unsigned long kNfs = 0x6969;
  const unsigned long kSmb = 0x517B;
  const unsigned long kCifs = 0xFF534D42;
  const unsigned long kSmb2 = 0xFE534D42;
  struct statfs system;
  if (fstatfs(fd, &system) != 0) return FileSystem::kLocal;
  const auto type = static_cast<unsigned long>(system.f_type);
  if (type == kNfs) return FileSystem::kNfs;
  if (type == kSmb || type == kCifs || type == kSmb2) return FileSystem::kSmb;
  return FileSystem::kLocal;
}

// What lock files are taken to be on in place of their own file system, where
// set. Unit tests set it: this machine's kernel mounts no NFS or SMB without a
// server of its own, so only this lets them see how a run takes a lock that
// other machines share. Unset outside the tests.
inline std::optional<FileSystem> lockFileSystemInTests;

// Whether a lock or a rename failed only because another holds the file: SMB
// says EACCES where a local file system says EWOULDBLOCK, and refuses to rename
// over a file that another machine holds open.
inline bool IsHeldElsewhere(const SystemError& failure) {
  return failure.Is(EWOULDBLOCK) || failure.Is(EAGAIN) || failure.Is(EACCES) || failure.Is(EBUSY);
}

// The longest wait between two tries of a step that another machine keeps
// from succeeding.
constexpr std::chrono::milliseconds kLongestRetryWait(20);

inline void SleepFor(std::chrono::microseconds wait) { std::this_thread::sleep_for(wait); }

// Runs attempt, which returns its failure, taken at the call that failed, or
// none where it succeeded, until it succeeds, fails for another reason, or
// patience runs out (without patience, as long as it takes), and returns the
// last attempt's failure: whatever the attempt does after its call, such as
// reading /proc for a notice, can't change the reason. The waits between the tries grow
// from half a millisecond to twenty, each drawn at random from the upper half
// of its length, so that the runs of several machines don't keep meeting at
// the same moments. sleep waits, and lets a test see the waits.
template <typename Attempt, typename Sleep = void (*)(std::chrono::microseconds)>
SystemError RetryWhileHeldElsewhere(
    Attempt attempt, std::optional<std::chrono::milliseconds> patience = std::nullopt,
    Sleep sleep = SleepFor) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  std::minstd_rand random(static_cast<unsigned>(getpid()) ^
                          static_cast<unsigned>(start.time_since_epoch().count()));
  std::chrono::microseconds longest(500);
  for (;;) {
    const SystemError failure = attempt();
    if (!failure.IsFailure()) return failure;
    if (failure.Is(EINTR)) continue;
    if (!IsHeldElsewhere(failure) || (patience && Clock::now() - start >= *patience)) {
      return failure;
    }
    std::uniform_int_distribution<long> wait(longest.count() / 2, longest.count());
    sleep(std::chrono::microseconds(wait(random)));
    longest = std::min<std::chrono::microseconds>(longest * 2, kLongestRetryWait);
  }
}

}  // namespace platform

#endif  // KESTROVA_PLATFORM_NETWORK_FILE_SYSTEM_LINUX_H_
