// Finds every build mark in a stream of bytes, read in chunks of any size,
// at the speed of reading: a search for a rare byte of the mark's prefix with
// memchr, and a closer look only where it is found.

#ifndef KESTROVA_TOOL_MARK_SCAN_H_
#define KESTROVA_TOOL_MARK_SCAN_H_

#include <cstddef>
#include <functional>
#include <vector>

#include "build_mark.h"

// Reads the next bytes of the stream into into, at most size of them; returns
// how many, and 0 at its end. It raises its own failure.
using ReadNext = std::function<std::size_t(char* into, std::size_t size)>;

// The bytes read in one go: large enough that a read's own cost vanishes
// against the copy, small enough that the scan finds them still in the
// processor's cache, where a chunk of 1 MiB made it slower.
const std::size_t kScanChunkBytes = 128 << 10;

// Every mark in the stream that read gives, each different mark once, in the
// order of their first place. A mark ends at its NUL within
// kBuildMarkMostBytes; chunkBytes is how much read is asked for at a time.
std::vector<BuildMark> ScanMarks(const ReadNext& read, std::size_t chunkBytes = kScanChunkBytes);

#endif  // KESTROVA_TOOL_MARK_SCAN_H_
