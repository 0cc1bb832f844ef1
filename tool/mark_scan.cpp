#include "mark_scan.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// The bytes a mark may span past its first, which each chunk keeps for the
// next, so that a mark across two chunks is found in the second.
const std::size_t kOverlap = kBuildMarkMostBytes - 1;

bool SameMark(const BuildMark& a, const BuildMark& b) {
  return BuildMarkText(a) == BuildMarkText(b);
}

void AddOnce(std::vector<BuildMark>& marks, const BuildMark& mark) {
  for (const BuildMark& known : marks) {
    if (SameMark(known, mark)) return;
  }
  marks.push_back(mark);
}

// The byte of the prefix that memchr looks for: '#' is the rarest of its bytes
// in programs, where '@' and '(' are common bytes of machine code and data,
// so the closer look comes seldom.
const std::size_t kPivot = 2;

// Looks at every place in [0, end) of buffer where a mark may start; the
// bytes up to filled follow them.
void ScanStarts(const char* buffer, std::size_t end, std::size_t filled,
                std::vector<BuildMark>& marks) {
  const std::size_t pivotEnd = std::min(end + kPivot, filled);
  for (std::size_t at = kPivot; at < pivotEnd;) {
    const void* found = std::memchr(buffer + at, kBuildMarkPrefix[kPivot], pivotEnd - at);
    if (found == nullptr) return;
    at = static_cast<std::size_t>(static_cast<const char*>(found) - buffer);
    const std::size_t start = at - kPivot;
    const std::size_t room = std::min(filled - start, kBuildMarkMostBytes);
    if (room > kBuildMarkPrefixLength &&
        std::memcmp(buffer + start, kBuildMarkPrefix, kBuildMarkPrefixLength) == 0 &&
        std::memchr(buffer + start, '\0', room) != nullptr) {
      const std::optional<BuildMark> mark = ReadBuildMark(buffer + start, room);
      if (mark) AddOnce(marks, *mark);
    }
    ++at;
  }
}

}  // namespace

std::vector<BuildMark> ScanMarks(const ReadNext& read, std::size_t chunkBytes) {
  std::vector<BuildMark> marks;
  const std::unique_ptr<char[]> buffer(new char[kOverlap + chunkBytes]);
  // The bytes at the front that the last chunk left, whose starts are not yet looked at.
  std::size_t kept = 0;
  for (;;) {
    const std::size_t count = read(buffer.get() + kept, chunkBytes);
    const std::size_t filled = kept + count;
    if (count == 0) {
      ScanStarts(buffer.get(), filled, filled, marks);
      return marks;
    }
    if (filled <= kOverlap) {
      kept = filled;
      continue;
    }
    // A start in the last kOverlap bytes may need bytes of the next chunk.
    ScanStarts(buffer.get(), filled - kOverlap, filled, marks);
    std::memmove(buffer.get(), buffer.get() + filled - kOverlap, kOverlap);
    kept = kOverlap;
  }
}
