// A limit on the size of the files a process may write (ulimit -f) kills it on
// POSIX when a write goes past it. A run rather sees the write fail, so that it
// reports it and leaves its files as they were.

#ifndef KESTROVA_PLATFORM_FILE_SIZE_LIMIT_H_
#define KESTROVA_PLATFORM_FILE_SIZE_LIMIT_H_

namespace platform {

// Makes a write past the limit fail (EFBIG) instead of ending the process.
void FailWritesPastFileSizeLimit();

}  // namespace platform

#endif  // KESTROVA_PLATFORM_FILE_SIZE_LIMIT_H_
