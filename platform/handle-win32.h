// Handle owns one Windows handle and closes it when it goes, so that no path of
// a run, an exception's included, leaves a file, pipe or process handle open.
// The system marks a handle that it couldn't give as null or as
// INVALID_HANDLE_VALUE, depending on the call; neither is closed.

#ifndef KESTROVA_PLATFORM_HANDLE_WIN32_H_
#define KESTROVA_PLATFORM_HANDLE_WIN32_H_

#include <windows.h>

#include <utility>

namespace platform {

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  ~Handle() { Reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  bool IsOpen() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return handle_; }
  // Where a call that gives a handle stores it.
  HANDLE* Receive() {
    Reset();
    return &handle_;
  }
  // Gives the handle up without closing it.
  HANDLE Release() { return std::exchange(handle_, nullptr); }
  // Closes the handle, reporting whether the close succeeded.
  bool Close() {
    const HANDLE handle = Release();
    return handle == nullptr || handle == INVALID_HANDLE_VALUE || CloseHandle(handle);
  }
  void Reset(HANDLE handle = nullptr) {
    Close();
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace platform

#endif  // KESTROVA_PLATFORM_HANDLE_WIN32_H_
