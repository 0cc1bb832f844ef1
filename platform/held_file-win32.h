// Another program that holds a file open without sharing it (an editor, an
// indexer, a virus scanner) makes a replace or an open of it fail for as long
// as it holds the file, mostly for moments. Such a step is tried again, waiting
// a little longer each time, for up to ten seconds.

#ifndef KESTROVA_PLATFORM_HELD_FILE_WIN32_H_
#define KESTROVA_PLATFORM_HELD_FILE_WIN32_H_

#include <windows.h>

#include <algorithm>

namespace platform {

const ULONGLONG kHeldFileWaitMilliseconds = 10000;
const DWORD kFirstRetryMilliseconds = 10;
const DWORD kLongestRetryMilliseconds = 250;

// Whether the error is one that a file held by another program gives.
inline bool IsHeldFileError(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_LOCK_VIOLATION;
}

// Runs attempt, which returns whether it succeeded, until it does, fails for
// another reason, or the wait is over; the last error is then the attempt's own.
template <typename Attempt>
bool RetryWhileHeld(Attempt attempt) {
  const ULONGLONG deadline = GetTickCount64() + kHeldFileWaitMilliseconds;
  DWORD wait = kFirstRetryMilliseconds;
  for (;;) {
    if (attempt()) return true;
    const DWORD error = GetLastError();
    if (!IsHeldFileError(error) || GetTickCount64() >= deadline) {
      SetLastError(error);
      return false;
    }
    Sleep(wait);
    wait = std::min(wait * 2, kLongestRetryMilliseconds);
  }
}

}  // namespace platform

#endif  // KESTROVA_PLATFORM_HELD_FILE_WIN32_H_
