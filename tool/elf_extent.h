// Whether an ELF file (a program, a library, an object or a core file) holds
// all that its headers say it holds: a file cut short, by a full disk or an
// interrupted copy, may have lost its mark and is named as damaged.

#ifndef KESTROVA_TOOL_ELF_EXTENT_H_
#define KESTROVA_TOOL_ELF_EXTENT_H_

#include <cstdint>

#include "../zz/zz_string.h"
#include "file_bytes.h"

struct ElfReading {
  bool isElf = false;
  // What lies past the file's end; empty for a whole file.
  CzzString problem;
};

// Checks the ELF file of size bytes that read reads: its header, its tables
// of program and section headers and the file's part of each segment.
ElfReading CheckElfExtent(const ReadBytesAt& read, std::uint64_t size);

#endif  // KESTROVA_TOOL_ELF_EXTENT_H_
