// UniqueHandle owns one of the system's handles of an open file, pipe or
// process, and closes it when it goes, so that no path of a run, an
// exception's included, leaves one open. A move hands the handle over and
// leaves the source with none. Each platform names its handles by Traits:
//   Value            the handle's type;
//   kNone            the mark of no handle, which a new owner holds;
//   IsValid(value)   whether value is a handle rather than a mark of none;
//   Close(value)     closes a handle, reporting whether the close succeeded.

#ifndef KESTROVA_PLATFORM_UNIQUE_HANDLE_H_
#define KESTROVA_PLATFORM_UNIQUE_HANDLE_H_

#include <utility>

namespace platform {

template <typename Traits>
class UniqueHandle {
 public:
  using Value = typename Traits::Value;

  UniqueHandle() = default;
  explicit UniqueHandle(Value value) : value_(value) {}
  UniqueHandle(UniqueHandle&& other) noexcept : value_(other.Release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ~UniqueHandle() { Reset(); }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  bool IsOpen() const { return Traits::IsValid(value_); }
  Value Get() const { return value_; }
  // Where a call that gives a handle stores it, after the one held is closed.
  Value* Receive() {
    Reset();
    return &value_;
  }
  // Gives the handle up without closing it.
  Value Release() { return std::exchange(value_, Traits::kNone); }
  // Closes the handle, reporting whether the close succeeded: a close can be
  // the first to report a failed write. Holding none, there is nothing to fail.
  bool Close() {
    const Value value = Release();
    return !Traits::IsValid(value) || Traits::Close(value);
  }
  void Reset(Value value = Traits::kNone) {
    Close();
    value_ = value;
  }

 private:
  Value value_ = Traits::kNone;
};

}  // namespace platform

#endif  // KESTROVA_PLATFORM_UNIQUE_HANDLE_H_
