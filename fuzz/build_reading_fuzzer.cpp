// Fuzzes the reading of a file's build with arbitrary file bytes: the scan
// for build marks, the PE version resource reader and the ELF extent check.
// The first byte of the input gives the size of the chunks the scan reads;
// the rest is the file, in a heap block of its own size, so that a read past
// its end is caught. Besides never misbehaving, the scan must find the same
// marks in chunks of any size as a plain search of every place finds, and
// each mark must read back from its own text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "tool/elf_extent.h"
#include "tool/mark_scan.h"
#include "tool/pe_version.h"

namespace {

std::vector<CzzString> Texts(const std::vector<BuildMark>& marks) {
  std::vector<CzzString> texts;
  texts.reserve(marks.size());
  for (const BuildMark& mark : marks) texts.push_back(BuildMarkText(mark));
  return texts;
}

std::vector<CzzString> ScanInChunks(std::string_view file, std::size_t chunkBytes) {
  std::size_t at = 0;
  return Texts(ScanMarks(
      [&](char* into, std::size_t size) {
        const std::size_t count = std::min(size, file.size() - at);
        std::memcpy(into, file.data() + at, count);
        at += count;
        return count;
      },
      chunkBytes));
}

// Every place where a mark starts and ends at its NUL within its most bytes,
// each different mark once.
std::vector<CzzString> SearchEveryPlace(std::string_view file) {
  std::vector<CzzString> texts;
  for (std::size_t at = 0; at < file.size(); ++at) {
    const std::size_t room = std::min(file.size() - at, kBuildMarkMostBytes);
    if (std::memchr(file.data() + at, '\0', room) == nullptr) continue;
    const std::optional<BuildMark> mark = ReadBuildMark(file.data() + at, room);
    if (!mark) continue;
    const CzzString text = BuildMarkText(*mark);
    bool known = false;
    for (const CzzString& seen : texts) known = known || seen == text;
    if (!known) texts.push_back(text);
  }
  return texts;
}

bool ReadAt(std::string_view file, std::uint64_t offset, char* into, std::size_t size) {
  if (offset > file.size() || size > file.size() - offset) return false;
  std::memcpy(into, file.data() + offset, size);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const std::size_t chunkBytes = 1 + input.TakeByte();
  const std::string_view file = input.TakeBytes(size);

  const std::vector<CzzString> found = ScanInChunks(file, chunkBytes);
  if (found != SearchEveryPlace(file) || found != ScanInChunks(file, kScanChunkBytes)) {
    std::abort();
  }
  for (const CzzString& text : found) {
    const std::optional<BuildMark> mark = ReadBuildMark(text.data(), text.size());
    if (!mark || BuildMarkText(*mark) != text || text.size() >= kBuildMarkMostBytes) std::abort();
  }

  const ReadBytesAt read = [&](std::uint64_t offset, char* into, std::size_t count) {
    return ReadAt(file, offset, into, count);
  };
  const PeVersionReading pe = ReadPeVersion(read, file.size());
  if (!pe.isPe && (pe.version || !pe.problem.empty())) std::abort();
  const ElfReading elf = CheckElfExtent(read, file.size());
  if (!elf.isElf && !elf.problem.empty()) std::abort();
  return 0;
}
