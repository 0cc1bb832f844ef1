// One run of kestrova once its request is read: a stamp, which counts up or
// sets the build numbers of the record and writes the header, or a show, which
// reads the record and changes nothing. A stamp holds the locks of every
// directory that it writes into, reads the links of the record and the header
// under them, and starts again where a lock file was taken from under it.

#ifndef KESTROVA_TOOL_STAMP_RUN_H_
#define KESTROVA_TOOL_STAMP_RUN_H_

#include <optional>

#include "../zz/zz_string.h"
#include "request.h"
#include "source_commit.h"
#include "version_record.h"

// What a run has to print.
struct RunResult {
  VersionNumbers numbers;
  // The header's path, as the run prints it, written or not.
  CzzString headerPath;
  // The source commit, where -g asked for it.
  std::optional<SourceCommit> commit;
};

// Stamps the build that request asks for; once this returns, the record and
// the header hold its numbers. Raises the failure of the first step that
// fails, with the record and the header as they were.
RunResult Stamp(const Request& request);

// The record's numbers as they stand; creates and changes nothing.
RunResult Show(const Request& request);

#endif  // KESTROVA_TOOL_STAMP_RUN_H_
