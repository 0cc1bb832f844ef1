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

// Raises 4711: the header of that name in the directory at directoryPath can't
// be written, whether the header itself, the directory or the directory's lock
// fails. The system's words for the failure are the exception's reason; the
// message adds them only for want of descriptors.
[[noreturn]] void RaiseUnwritableHeader(const CzzString& directoryPath, const CzzString& name,
                                        const platform::SystemError& failure);

// As above, where the lock of the directory failed for the reason given.
[[noreturn]] void RaiseUnwritableHeader(const CzzString& directoryPath, const CzzString& name,
                                        const CzzString& reason);

// Opens the replacement of the header of that name in directory, which leaves
// the header as it is until it is committed; raises 4711 when the header can't
// be written, and 2055 when the disk has no room for it.
CzzFile OpenVersionHeader(const platform::Directory& directory, const CzzString& name);

// Writes the header text of the numbers, and of the source commit when there is
// one, and ends it, so that a failure to write it is raised (2055) before
// anything is replaced. Committing the file then puts it in the header's
// place.
void WriteVersionHeader(CzzFile& header, const VersionNumbers& numbers,
                        const std::optional<SourceCommit>& commit);

#endif  // KESTROVA_TOOL_VERSION_HEADER_H_
