// The version header kestrova.h: C macros of the run's file and product
// versions that a project's sources include. It is the same file for every
// application of a project directory, replaced whole on every run.

#ifndef KESTROVA_TOOL_VERSION_HEADER_H_
#define KESTROVA_TOOL_VERSION_HEADER_H_

#include "../zz/zz_file.h"
#include "../zz/zz_string.h"
#include "version_record.h"

CzzString VersionHeaderPath(const CzzString& projectPath);

// Raises 4711: the header of the project can't be written.
[[noreturn]] void RaiseHeaderOpenFailure(const CzzString& projectPath);

// Opens the replacement of the header, which leaves the header as it is until
// WriteVersionHeader; raises 4711 when the header can't be written.
CzzFile OpenVersionHeader(const CzzString& projectPath);

// Writes and flushes the header text of the numbers; closing the file then puts
// it in the header's place.
void WriteVersionHeader(CzzFile& header, const VersionNumbers& numbers);

#endif  // KESTROVA_TOOL_VERSION_HEADER_H_
