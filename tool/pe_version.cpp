#include "pe_version.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

const std::uint32_t kVersionResourceType = 16;  // RT_VERSION
const std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
const std::uint16_t kPe32 = 0x10B;
const std::uint16_t kPe32Plus = 0x20B;
const std::uint32_t kResourceDirectoryIndex = 2;
const std::uint64_t kSectionHeaderBytes = 40;
// A subdirectory's entry has this bit set in its offset.
const std::uint32_t kSubdirectoryBit = 0x80000000;

// A problem that ends the reading of a damaged file.
struct Damage {
  const char* what;
};

struct Section {
  std::uint32_t virtualAddress;
  std::uint32_t rawSize;
  std::uint32_t rawOffset;
};

// The file's bytes, each read checked against its size first.
class PeBytes {
 public:
  PeBytes(const ReadBytesAt& read, std::uint64_t size) : read_(read), size_(size) {}

  bool Has(std::uint64_t offset, std::uint64_t count) const {
    return offset <= size_ && count <= size_ - offset;
  }
  std::uint64_t At(std::uint64_t offset, std::size_t count, const char* damage) const {
    char bytes[8];
    if (!Has(offset, count) || !read_(offset, bytes, count)) throw Damage{damage};
    return UnsignedAt(bytes, count, false);
  }
  std::uint32_t U32(std::uint64_t offset, const char* damage) const {
    return static_cast<std::uint32_t>(At(offset, 4, damage));
  }
  std::uint16_t U16(std::uint64_t offset, const char* damage) const {
    return static_cast<std::uint16_t>(At(offset, 2, damage));
  }
  bool Matches(std::uint64_t offset, const char* expected, std::size_t count) const {
    std::vector<char> bytes(count);
    return Has(offset, count) && read_(offset, bytes.data(), count) &&
           std::memcmp(bytes.data(), expected, count) == 0;
  }

 private:
  const ReadBytesAt& read_;
  std::uint64_t size_;
};

// The file offset of an address of the loaded image, in the section that holds it.
std::uint64_t FileOffset(const std::vector<Section>& sections, std::uint32_t address,
                         std::uint32_t count, const char* damage) {
  for (const Section& section : sections) {
    const std::uint64_t start = section.virtualAddress;
    if (address >= start && std::uint64_t{address} + count <= start + section.rawSize) {
      return std::uint64_t{section.rawOffset} + (address - start);
    }
  }
  throw Damage{damage};
}

std::vector<Section> ReadSections(const PeBytes& bytes, std::uint64_t coffHeader) {
  const std::uint16_t count = bytes.U16(coffHeader + 2, "its file header lies past its end");
  const std::uint16_t optionalSize =
      bytes.U16(coffHeader + 16, "its file header lies past its end");
  const std::uint64_t table = coffHeader + 20 + optionalSize;
  if (!bytes.Has(table, count * kSectionHeaderBytes))
    throw Damage{"its section table lies past its end"};
  std::vector<Section> sections;
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint64_t header = table + i * kSectionHeaderBytes;
    const char* const damage = "its section table lies past its end";
    sections.push_back({bytes.U32(header + 12, damage), bytes.U32(header + 16, damage),
                        bytes.U32(header + 20, damage)});
  }
  return sections;
}

// The resource directory's address and size, or a size of 0 where there is none.
void ReadResourceDirectory(const PeBytes& bytes, std::uint64_t optionalHeader,
                           std::uint32_t& address, std::uint32_t& size) {
  const char* const damage = "its optional header lies past its end";
  const std::uint16_t magic = bytes.U16(optionalHeader, damage);
  if (magic != kPe32 && magic != kPe32Plus) throw Damage{"its optional header is of no known kind"};
  const std::uint64_t countAt = optionalHeader + (magic == kPe32 ? 92 : 108);
  const std::uint32_t count = bytes.U32(countAt, damage);
  size = 0;
  if (count <= kResourceDirectoryIndex) return;
  const std::uint64_t entry = countAt + 4 + std::uint64_t{8} * kResourceDirectoryIndex;
  address = bytes.U32(entry, damage);
  size = bytes.U32(entry + 4, damage);
}

// The entry of a resource directory at directory (an offset in the file)
// with the id, or the first entry where id is none; its offset from the
// resources' start, or nothing where the directory has no such entry.
std::optional<std::uint32_t> FindEntry(const PeBytes& bytes, std::uint64_t directory,
                                       std::optional<std::uint32_t> id) {
  const char* const damage = "its resource directory lies past its end";
  const std::uint32_t count =
      std::uint32_t{bytes.U16(directory + 12, damage)} + bytes.U16(directory + 14, damage);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t entry = directory + 16 + 8ull * i;
    const std::uint32_t name = bytes.U32(entry, damage);
    if (!id || name == *id) return bytes.U32(entry + 4, damage);
  }
  return std::nullopt;
}

VersionNumbers ReadFixedFileInfo(const PeBytes& bytes, std::uint64_t data, std::uint32_t size) {
  // VS_VERSIONINFO: three WORDs, the key "VS_VERSION_INFO" in UTF-16 with its
  // NUL, padding to 32 bits, then VS_FIXEDFILEINFO.
  static const char kKey[] = "V\0S\0_\0V\0E\0R\0S\0I\0O\0N\0_\0I\0N\0F\0O\0\0";
  const std::uint64_t fixed = data + 40;
  if (size < 40 + 52 || !bytes.Matches(data + 6, kKey, sizeof kKey)) {
    throw Damage{"its version resource holds no VS_VERSION_INFO"};
  }
  const char* const damage = "its version resource lies past its end";
  if (bytes.U32(fixed, damage) != kFixedFileInfoSignature) {
    throw Damage{"its version resource holds no VS_FIXEDFILEINFO"};
  }
  const std::uint32_t fileHigh = bytes.U32(fixed + 8, damage);
  const std::uint32_t fileLow = bytes.U32(fixed + 12, damage);
  const std::uint32_t productHigh = bytes.U32(fixed + 16, damage);
  const std::uint32_t productLow = bytes.U32(fixed + 20, damage);
  const auto high = [](std::uint32_t value) { return static_cast<std::int32_t>(value >> 16); };
  const auto low = [](std::uint32_t value) { return static_cast<std::int32_t>(value & 0xFFFF); };
  return {high(fileHigh),    low(fileHigh),    high(fileLow),    low(fileLow),
          high(productHigh), low(productHigh), high(productLow), low(productLow)};
}

// A file cut short still holds its first sections, the resources perhaps
// among them: what they show is kept, and the cut is named after it.
void CheckSectionsFit(const PeBytes& bytes, const std::vector<Section>& sections,
                      std::uint64_t coffHeader) {
  // The COFF symbols that MinGW leaves in an unstripped program, 18 bytes
  // each, and the 4 bytes of their string table's size.
  const char* const damage = "its file header lies past its end";
  const std::uint32_t symbols = bytes.U32(coffHeader + 8, damage);
  const std::uint32_t symbolCount = bytes.U32(coffHeader + 12, damage);
  if (symbols != 0 && !bytes.Has(symbols, std::uint64_t{symbolCount} * 18 + 4)) {
    throw Damage{"its symbol table lies past its end, cut short"};
  }
  for (const Section& section : sections) {
    if (!bytes.Has(section.rawOffset, section.rawSize)) {
      throw Damage{"a section lies past its end, cut short"};
    }
  }
}

std::optional<VersionNumbers> ReadVersion(const PeBytes& bytes,
                                          const std::vector<Section>& sections,
                                          std::uint64_t coffHeader) {
  std::uint32_t address = 0;
  std::uint32_t size = 0;
  ReadResourceDirectory(bytes, coffHeader + 20, address, size);
  if (size == 0) return std::nullopt;
  const std::uint64_t resources =
      FileOffset(sections, address, 16, "its resource directory lies in no section's data");
  // The type, the name and the language: three levels, each a subdirectory
  // but the last, which is the data's entry. Offsets can only lead down.
  std::uint64_t directory = resources;
  std::optional<std::uint32_t> id = kVersionResourceType;
  for (int level = 0; level < 3; ++level) {
    const std::optional<std::uint32_t> offset = FindEntry(bytes, directory, id);
    if (!offset) return std::nullopt;
    const bool isSubdirectory = (*offset & kSubdirectoryBit) != 0;
    if (isSubdirectory != (level < 2)) throw Damage{"its resource directory is out of order"};
    directory = resources + (*offset & ~kSubdirectoryBit);
    id = std::nullopt;
  }
  const char* const damage = "its version resource lies past its end";
  const std::uint32_t dataAddress = bytes.U32(directory, damage);
  const std::uint32_t dataSize = bytes.U32(directory + 4, damage);
  const std::uint64_t data =
      FileOffset(sections, dataAddress, dataSize, "its version resource lies in no section's data");
  return ReadFixedFileInfo(bytes, data, dataSize);
}

}  // namespace

PeVersionReading ReadPeVersion(const ReadBytesAt& read, std::uint64_t size) {
  PeVersionReading reading;
  const PeBytes bytes(read, size);
  // A DOS program, and anything else that starts with MZ, has no PE header
  // where the DOS header's last field points.
  if (!bytes.Matches(0, "MZ", 2)) return reading;
  try {
    const std::uint32_t peHeader = bytes.U32(0x3C, "its DOS header is cut short");
    if (!bytes.Has(peHeader, 4)) throw Damage{"its PE header lies past its end"};
    if (!bytes.Matches(peHeader, "PE\0\0", 4)) return reading;
    reading.isPe = true;
    const std::uint64_t coffHeader = std::uint64_t{peHeader} + 4;
    const std::vector<Section> sections = ReadSections(bytes, coffHeader);
    reading.version = ReadVersion(bytes, sections, coffHeader);
    CheckSectionsFit(bytes, sections, coffHeader);
  } catch (const Damage& damage) {
    reading.isPe = true;
    reading.problem = damage.what;
  }
  return reading;
}
