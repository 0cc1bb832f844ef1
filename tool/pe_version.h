// The version resource of a Windows program or library (PE file): the file
// and product versions of its VS_FIXEDFILEINFO, which its properties show,
// so that a program stamped through its resource script alone shows them.

#ifndef KESTROVA_TOOL_PE_VERSION_H_
#define KESTROVA_TOOL_PE_VERSION_H_

#include <optional>

#include "../zz/zz_string.h"
#include "file_bytes.h"
#include "version_record.h"

struct PeVersionReading {
  // Whether the file is a PE file at all; then the rest tells what it holds.
  bool isPe = false;
  std::optional<VersionNumbers> version;
  // What is broken in a PE file, such as a part that lies past its end;
  // empty for a sound one.
  CzzString problem;
};

// Reads the version resource of the file of size bytes that read reads.
// Every offset is checked against the size before it is read, so a damaged
// or hostile file gives a problem, never a read outside it or a loop.
PeVersionReading ReadPeVersion(const ReadBytesAt& read, std::uint64_t size);

#endif  // KESTROVA_TOOL_PE_VERSION_H_
