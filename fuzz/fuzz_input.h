// Turns a fuzzer's input into the texts a target passes on. Each text gets a
// heap block of exactly its own size, so that the address sanitizer catches a
// read even one byte past its end.

#ifndef KESTROVA_FUZZ_FUZZ_INPUT_H_
#define KESTROVA_FUZZ_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  bool empty() const { return rest_.empty(); }

  // The next byte, or 0 at the end of the input.
  unsigned char TakeByte() {
    if (rest_.empty()) return 0;
    const auto byte = static_cast<unsigned char>(rest_.front());
    rest_.remove_prefix(1);
    return byte;
  }

  // The next length bytes (fewer at the end of the input), with no terminator.
  std::string_view TakeBytes(std::size_t length) { return Keep(Take(length), false); }

  // The text up to the next NUL byte or the end of the input, as a C string.
  const char* TakeCString() {
    const std::string_view text = Take(rest_.find('\0'));
    if (!rest_.empty()) rest_.remove_prefix(1);
    return Keep(text, true).data();
  }

 private:
  std::string_view Take(std::size_t length) {
    const std::string_view taken = rest_.substr(0, length);
    rest_.remove_prefix(taken.size());
    return taken;
  }

  std::string_view Keep(std::string_view text, bool terminated) {
    blocks_.emplace_back(new char[text.size() + (terminated ? 1 : 0)]);
    char* block = blocks_.back().get();
    std::memcpy(block, text.data(), text.size());
    if (terminated) block[text.size()] = '\0';
    return std::string_view(block, text.size());
  }

  std::string_view rest_;
  std::vector<std::unique_ptr<char[]>> blocks_;
};

// A broken property ends the run as a crash that libFuzzer reports and keeps.
inline void Require(bool property) {
  if (!property) std::abort();
}

#endif  // KESTROVA_FUZZ_FUZZ_INPUT_H_
