// Random access to the bytes of a file being read, and the integers of the
// binary formats in it, read in either byte order whatever the machine's own.

#ifndef KESTROVA_TOOL_FILE_BYTES_H_
#define KESTROVA_TOOL_FILE_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <functional>

// Reads exactly size bytes at offset into into; false where the file ends
// before them. It raises its own failure.
using ReadBytesAt = std::function<bool(std::uint64_t offset, char* into, std::size_t size)>;

// The unsigned integer of size bytes (at most 8) at bytes, little-endian or
// big-endian.
inline std::uint64_t UnsignedAt(const char* bytes, std::size_t size, bool bigEndian) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[bigEndian ? i : size - 1 - i]);
    value = (value << 8) | byte;
  }
  return value;
}

#endif  // KESTROVA_TOOL_FILE_BYTES_H_
