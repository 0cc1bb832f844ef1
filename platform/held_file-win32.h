// Another program that holds a file open without sharing it (an editor, an
// indexer, a virus scanner) makes a replace or an open of it fail for as long
// as it holds the file, mostly for moments. Such a step is tried again, waiting
// a little longer each time, for up to ten seconds.

#ifndef KESTROVA_PLATFORM_HELD_FILE_WIN32_H_
#define KESTROVA_PLATFORM_HELD_FILE_WIN32_H_

#include <windows.h>

#include <algorithm>

#include "system_error.h"

namespace platform {

const ULONGLONG kHeldFileWaitMilliseconds = 10000;
const DWORD kFirstRetryMilliseconds = 10;
const DWORD kLongestRetryMilliseconds = 250;

// Whether the error is one that a file held by another program gives.
inline bool IsHeldFileError(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_LOCK_VIOLATION;
}

// Runs attempt, which returns its failure, taken at the call that failed, or
// none where it succeeded, until it succeeds, fails for another reason, or the
// wait is over, and returns the last attempt's failure.
template <typename Attempt>
SystemError RetryWhileHeld(Attempt attempt) {
  const ULONGLONG deadline = GetTickCount64() + kHeldFileWaitMilliseconds;
  DWORD wait = kFirstRetryMilliseconds;
  for (;;) {
    const SystemError failure = attempt();
    if (!failure.IsHeldByAnotherProgram() || GetTickCount64() >= deadline) return failure;
    Sleep(wait);
    wait = std::min(wait * 2, kLongestRetryMilliseconds);
  }
}

}  // namespace platform

#endif  // KESTROVA_PLATFORM_HELD_FILE_WIN32_H_
