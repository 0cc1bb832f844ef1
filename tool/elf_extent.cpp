#include "elf_extent.h"

#include <vector>

namespace {

// The fields' places in the ELF header and a program header, by class.
struct ElfLayout {
  std::size_t headerBytes;
  std::size_t addressBytes;
  std::size_t programOffsetAt;
  std::size_t sectionOffsetAt;
  std::size_t programCountAt;
  // In a program header: the segment's offset and its size in the file.
  std::size_t segmentOffsetAt;
  std::size_t segmentFileSizeAt;
};

const ElfLayout kElf32 = {52, 4, 28, 32, 44, 4, 16};
const ElfLayout kElf64 = {64, 8, 32, 40, 56, 8, 32};

bool Fits(std::uint64_t offset, std::uint64_t count, std::uint64_t size) {
  return offset <= size && count <= size - offset;
}

CzzString CheckSegments(const ReadBytesAt& read, std::uint64_t size, const ElfLayout& layout,
                        bool bigEndian, std::uint64_t table, std::uint64_t entryBytes,
                        std::uint64_t count) {
  std::vector<char> entry(entryBytes);
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!read(table + i * entryBytes, entry.data(), entryBytes)) {
      return "its program headers lie past its end";
    }
    const std::uint64_t offset =
        UnsignedAt(entry.data() + layout.segmentOffsetAt, layout.addressBytes, bigEndian);
    const std::uint64_t fileSize =
        UnsignedAt(entry.data() + layout.segmentFileSizeAt, layout.addressBytes, bigEndian);
    if (!Fits(offset, fileSize, size)) return "a segment lies past its end, cut short";
  }
  return "";
}

}  // namespace

ElfReading CheckElfExtent(const ReadBytesAt& read, std::uint64_t size) {
  ElfReading reading;
  char header[64];
  if (!read(0, header, 6) || header[0] != '\x7f' || header[1] != 'E' || header[2] != 'L' ||
      header[3] != 'F') {
    return reading;
  }
  reading.isElf = true;
  if ((header[4] != 1 && header[4] != 2) || (header[5] != 1 && header[5] != 2)) {
    reading.problem = "its ELF header is of no known class or byte order";
    return reading;
  }
  const ElfLayout& layout = header[4] == 1 ? kElf32 : kElf64;
  const bool bigEndian = header[5] == 2;
  if (!read(0, header, layout.headerBytes)) {
    reading.problem = "its ELF header is cut short";
    return reading;
  }
  const auto field = [&](std::size_t at, std::size_t bytes) {
    return UnsignedAt(header + at, bytes, bigEndian);
  };
  const std::uint64_t programTable = field(layout.programOffsetAt, layout.addressBytes);
  const std::uint64_t sectionTable = field(layout.sectionOffsetAt, layout.addressBytes);
  const std::uint64_t programEntryBytes = field(layout.programCountAt - 2, 2);
  const std::uint64_t programCount = field(layout.programCountAt, 2);
  const std::uint64_t sectionEntryBytes = field(layout.programCountAt + 2, 2);
  const std::uint64_t sectionCount = field(layout.programCountAt + 4, 2);
  const std::uint64_t segmentFieldsEnd = layout.segmentFileSizeAt + layout.addressBytes;
  if (programCount > 0 && (programEntryBytes < segmentFieldsEnd ||
                           !Fits(programTable, programEntryBytes * programCount, size))) {
    reading.problem = "its program headers lie past its end";
  } else if (sectionTable != 0 && !Fits(sectionTable, sectionEntryBytes * sectionCount, size)) {
    reading.problem = "its section headers lie past its end, cut short";
  } else {
    reading.problem =
        CheckSegments(read, size, layout, bigEndian, programTable, programEntryBytes, programCount);
  }
  return reading;
}
