// Handle owns one Windows handle, as a UniqueHandle. The system marks a handle
// that it couldn't give as null or as INVALID_HANDLE_VALUE, depending on the
// call; neither is closed.

#ifndef KESTROVA_PLATFORM_HANDLE_WIN32_H_
#define KESTROVA_PLATFORM_HANDLE_WIN32_H_

#include <windows.h>

#include "unique_handle.h"

namespace platform {

struct Win32HandleTraits {
  using Value = HANDLE;
  static constexpr HANDLE kNone = nullptr;
  static bool IsValid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
  static bool Close(HANDLE handle) { return CloseHandle(handle) != 0; }
};

using Handle = UniqueHandle<Win32HandleTraits>;

}  // namespace platform

#endif  // KESTROVA_PLATFORM_HANDLE_WIN32_H_
