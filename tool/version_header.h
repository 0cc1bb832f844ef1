// The version header kestrova.h: C macros of the run's file and product
// versions that a project's sources include. It is the same file for every
// application stamped into one directory, replaced whole on every run.

#ifndef KESTROVA_TOOL_VERSION_HEADER_H_
#define KESTROVA_TOOL_VERSION_HEADER_H_

#include <optional>

#include "../platform/directory.h"
#include "../zz/zz_file.h"
#include "../zz/zz_string.h"
#include "source_commit.h"
#include "version_record.h"

// The header's name in its directory, unless a run names another.
extern const char kVersionHeaderName[];

// The path of the header of that name in the directory at directoryPath, as a
// run prints it.
CzzString VersionHeaderPath(const CzzString& directoryPath, const CzzString& name);

// Opens the replacement of the header of that name in directory, which leaves
// the header as it is until it is committed; raises kUnwritableHeader when the header can't
// be written, and kUnwritableFile when the disk has no room for it.
CzzFile OpenVersionHeader(const platform::Directory& directory, const CzzString& name);

// Writes the header text of the numbers, of the source commit when there is
// one and, where mark is given, the opt-in part that defines the build mark of
// that application, and ends it, so that a failure to write it is raised (kUnwritableFile) before
// anything is replaced. Committing the file then puts it in the header's
// place.
void WriteVersionHeader(CzzFile& header, const VersionNumbers& numbers,
                        const std::optional<SourceCommit>& commit,
                        const std::optional<CzzString>& markApplication = std::nullopt);

#endif  // KESTROVA_TOOL_VERSION_HEADER_H_
