/*
 * Tests the reading of a version resource out of a PE program and the check that an ELF file is
 * whole, both run on files built byte by byte in memory. Put lays down little-endian fields,
 * SmallProgram and SmallElf build the smallest files that the readers accept, and the tests then
 * cut or alter single fields. Read and CheckElf hand each reader a callback over the string that
 * refuses any range past its end. Versions joins both version numbers through VersionText for
 * comparison.
 */
#include "tool/pe_version.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tool/elf_extent.h"
#include "tool/version_json.h"

namespace {

// Writes the low size bytes of value, lowest first, growing bytes with NULs as needed; Put(pe, 0,
// 'M' | ('Z' << 8), 2) writes "MZ".
void Put(std::string& bytes, std::size_t at, std::uint64_t value, std::size_t size) {
  if (bytes.size() < at + size) bytes.resize(at + size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

const std::size_t kRawData = 0x200;
const std::uint32_t kResourceAddress = 0x1000;

// A PE32+ program of one section, .rsrc, whose resources hold one version
// resource of file version 1.2.3.42 and product version 2.0.0.42: the type,
// name and language directories, the data's entry and VS_VERSIONINFO.
std::string SmallProgram(std::uint32_t type = 16) {
  std::string pe;
  Put(pe, 0, 'M' | ('Z' << 8), 2);
  // The offset at 0x3C leads to the "PE\0\0" signature at 0x40, and the COFF header follows it at
  // 0x44.
  Put(pe, 0x3C, 0x40, 4);
  pe.replace(0x40, 4, std::string("PE\0\0", 4));
  const std::size_t coff = 0x44;
  Put(pe, coff, 0x8664, 2);
  Put(pe, coff + 2, 1, 2);
  // The optional header is 136 bytes: PE32+'s fixed 112 bytes, then three data directories of 8
  // bytes each.
  Put(pe, coff + 16, 112 + 3 * 8, 2);
  const std::size_t optional = coff + 20;
  Put(pe, optional, 0x20B, 2);
  Put(pe, optional + 108, 3, 4);
  // The resource directory is the third data directory, at 112 + 2 * 8.
  Put(pe, optional + 112 + 16, kResourceAddress, 4);
  Put(pe, optional + 112 + 20, 0x100, 4);
  const std::size_t section = optional + 112 + 24;
  pe.replace(section, 5, ".rsrc");
  Put(pe, section + 8, 0x100, 4);
  // Section address 0x1000 lies at file offset 0x200, so an address 0x1000 + n is read at 0x200 +
  // n.
  Put(pe, section + 12, kResourceAddress, 4);
  Put(pe, section + 16, 0x100, 4);
  Put(pe, section + 20, kRawData, 4);
  // Each directory: 16 bytes, then one entry with an id.
  const std::uint32_t subdirectory = 0x80000000;
  Put(pe, kRawData + 14, 1, 2);
  Put(pe, kRawData + 16, type, 4);
  // The high bit marks a subdirectory; the type, name and language directories lie at 0, 0x18 and
  // 0x30.
  Put(pe, kRawData + 20, subdirectory | 0x18, 4);
  Put(pe, kRawData + 0x18 + 14, 1, 2);
  Put(pe, kRawData + 0x18 + 16, 1, 4);
  Put(pe, kRawData + 0x18 + 20, subdirectory | 0x30, 4);
  Put(pe, kRawData + 0x30 + 14, 1, 2);
  Put(pe, kRawData + 0x30 + 16, 0x409, 4);
  // Without the high bit, the language entry leads to the data entry at 0x48.
  Put(pe, kRawData + 0x30 + 20, 0x48, 4);
  // 0x1058 maps to file offset 0x258, the VS_VERSIONINFO below.
  Put(pe, kRawData + 0x48, kResourceAddress + 0x58, 4);
  Put(pe, kRawData + 0x48 + 4, 92, 4);
  const std::size_t info = kRawData + 0x58;
  Put(pe, info, 92, 2);
  // The value is 52 bytes, the size of VS_FIXEDFILEINFO.
  Put(pe, info + 2, 52, 2);
  const char key[] = "VS_VERSION_INFO";
  for (std::size_t i = 0; i < sizeof key; ++i) Put(pe, info + 6 + 2 * i, key[i], 2);
  // The UTF-16 key with its NUL spans 32 bytes from +6, and padding moves the fixed info to +40.
  Put(pe, info + 40, 0xFEEF04BD, 4);
  // File version 1.2 here and 3.42 next; product 2.0 and 0.42.
  Put(pe, info + 48, (1u << 16) | 2, 4);
  Put(pe, info + 52, (3u << 16) | 42, 4);
  Put(pe, info + 56, 2u << 16, 4);
  Put(pe, info + 60, 42, 4);
  pe.resize(kRawData + 0x100, '\0');
  return pe;
}

PeVersionReading Read(const std::string& bytes) {
  return ReadPeVersion(
      [&](std::uint64_t offset, char* into, std::size_t size) {
        // Size is compared with what remains past offset, so offset + size is never summed.
        if (offset > bytes.size() || size > bytes.size() - offset) return false;
        std::memcpy(into, bytes.data() + offset, size);
        return true;
      },
      bytes.size());
}

std::string Versions(const VersionNumbers& n) {
  return VersionText(n.file_major, n.file_minor, n.file_revision, n.file_build) + " " +
         VersionText(n.product_major, n.product_minor, n.product_revision, n.product_build);
}

TEST(PeVersionTest, ReadsTheFixedFileInfo) {
  const PeVersionReading reading = Read(SmallProgram());
  EXPECT_TRUE(reading.isPe);
  EXPECT_EQ(reading.problem, "");
  ASSERT_TRUE(reading.version);
  EXPECT_EQ(Versions(*reading.version), "1.02.0003.0042 2.00.0000.0042");
}

// Resources of other types only, and files that are no PE file, hold no
// version and no problem.
TEST(PeVersionTest, AFileWithoutAVersionResourceHasNone) {
  const PeVersionReading icons = Read(SmallProgram(3));
  EXPECT_TRUE(icons.isPe);
  EXPECT_EQ(icons.problem, "");
  EXPECT_FALSE(icons.version);
  std::string dos = SmallProgram();
  // Spoiling the PE signature leaves a plain MZ file, which is no PE and no problem.
  dos[0x40] = 'N';
  for (const std::string& bytes : {dos, std::string(), std::string(300, 'x')}) {
    const PeVersionReading reading = Read(bytes);
    EXPECT_FALSE(reading.isPe);
    EXPECT_EQ(reading.problem, "");
  }
}

// A program cut anywhere after its "MZ" is named as damaged, and one whose
// resources lead back up, or hold no VS_FIXEDFILEINFO, too.
TEST(PeVersionTest, ADamagedProgramNamesItsProblem) {
  const std::string program = SmallProgram();
  for (std::size_t size = 2; size < program.size(); ++size) {
    const PeVersionReading reading = Read(program.substr(0, size));
    EXPECT_TRUE(reading.isPe) << size;
    EXPECT_NE(reading.problem, "") << "cut to " << size << " bytes";
  }
  std::string loop = program;
  // The language entry now leads back to the root directory.
  Put(loop, kRawData + 0x30 + 20, 0x80000000, 4);
  EXPECT_EQ(Read(loop).problem, "its resource directory is out of order");
  std::string unsigned_ = program;
  Put(unsigned_, kRawData + 0x58 + 40, 0xFEEF04BE, 4);
  EXPECT_EQ(Read(unsigned_).problem, "its version resource holds no VS_FIXEDFILEINFO");
  std::string outside = program;
  // 0x5000 falls outside the section's addresses 0x1000 to 0x1100.
  Put(outside, kRawData + 0x48, 0x5000, 4);
  EXPECT_EQ(Read(outside).problem, "its version resource lies in no section's data");
}

// A 64-bit ELF file of one segment that spans it all.
std::string SmallElf() {
  std::string elf =
      "\x7f"
      "ELF\x02\x01";
  // Program headers of 56 bytes start at 64, and there is one of them: a PT_LOAD whose file size
  // at 64 + 32 is 200, the whole file.
  Put(elf, 32, 64, 8);
  Put(elf, 54, 56, 2);
  Put(elf, 56, 1, 2);
  Put(elf, 64, 1, 4);
  Put(elf, 64 + 32, 200, 8);
  elf.resize(200, '\0');
  return elf;
}

ElfReading CheckElf(const std::string& bytes) {
  return CheckElfExtent(
      [&](std::uint64_t offset, char* into, std::size_t size) {
        if (offset > bytes.size() || size > bytes.size() - offset) return false;
        std::memcpy(into, bytes.data() + offset, size);
        return true;
      },
      bytes.size());
}

TEST(ElfExtentTest, AnElfFileCutShortIsNamed) {
  const std::string elf = SmallElf();
  EXPECT_TRUE(CheckElf(elf).isElf);
  EXPECT_EQ(CheckElf(elf).problem, "");
  // Cuts begin at 6 bytes, which keep the magic, the class and the byte order.
  for (std::size_t size = 6; size < elf.size(); ++size) {
    const ElfReading reading = CheckElf(elf.substr(0, size));
    EXPECT_TRUE(reading.isElf);
    EXPECT_NE(reading.problem, "") << "cut to " << size << " bytes";
  }
  EXPECT_FALSE(CheckElf("\x7f"
                        "EL")
                   .isElf);
}

}  // namespace
