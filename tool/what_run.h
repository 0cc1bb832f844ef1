// kestrova --what: reads back the builds of files, each program, library,
// archive or core file for itself: the build marks in it and, for a Windows
// program, its version resource. A file that can't be read, or is damaged,
// is reported and the others are read all the same.

#ifndef KESTROVA_TOOL_WHAT_RUN_H_
#define KESTROVA_TOOL_WHAT_RUN_H_

#include <optional>
#include <vector>

#include "../zz/zz_failures.h"
#include "../zz/zz_string.h"
#include "build_mark.h"
#include "version_record.h"

// What a failure to read a file leaves of its exception.
struct FileFailure {
  failures::Status status;
  CzzString message;
  // The system's words where a system call failed.
  CzzString reason;
};

// The build of one file as far as it could be read.
struct FileBuild {
  CzzString path;
  std::vector<BuildMark> marks;
  // The versions of a PE file's version resource.
  std::optional<VersionNumbers> versionResource;
  // kUnreadFile or kDamagedFile; a damaged file keeps what its readable part
  // showed.
  std::optional<FileFailure> failure;

  // kSuccess where a mark or a version resource was found, kNoMarkFound
  // where none was, or the failure's status.
  failures::Status GetStatus() const;
};

// Reads the build of the file at path; never raises for the file itself.
FileBuild ReadFileBuild(const CzzString& path);

// The status of a run over files: the first that holds of a file that
// couldn't be read (kUnreadFile), a damaged one (kDamagedFile), one without a
// mark (kNoMarkFound), or kSuccess.
failures::Status WhatStatus(const std::vector<FileBuild>& builds);

// One line: {"files": [...]}, each file with its "path", its "marks" as a
// run's JSON gives application, versions and commit, its "version_resource"
// (null where there is none), its "status" and, for a failure, its "message"
// and "reason".
CzzString WhatJson(const std::vector<FileBuild>& builds);

#endif  // KESTROVA_TOOL_WHAT_RUN_H_
