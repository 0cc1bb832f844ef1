// The request of one run of kestrova, read from its command line: the project
// and the application, what the run sets, and what it prints. Every option is
// checked here, before anything is opened, so that a command line that asks
// for what no run can do, or that holds a mistyped option, changes nothing.

#ifndef KESTROVA_TOOL_REQUEST_H_
#define KESTROVA_TOOL_REQUEST_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "../zz/zz_string.h"
#include "version_header.h"

// The part of a version that a release sets and that no build counts up.
struct VersionBase {
  std::int32_t major;
  std::int32_t minor;
  std::int32_t revision;
};

// What the command line asks of a run.
struct Request {
  enum class Task {
    kStamp,
    // -n: the version as it stands, with nothing counted up or written.
    kShow,
    // -h or --help.
    kHelp,
    kVersion,
    // --what: the build marks and the version resources of files.
    kWhat,
  };
  Task task = Task::kStamp;
  CzzString application;
  CzzString project;
  // The directory that -o gives for the header instead of the project's.
  std::optional<CzzString> headerDirectory;
  // The header's file name, so that programs stamped into one directory each
  // get a header of their own.
  CzzString headerName = kVersionHeaderName;
  // The build number that -b, or the variable that -e names, sets instead of
  // counting up.
  std::optional<std::int32_t> build;
  // The versions that --file-version and --product-version set.
  std::optional<VersionBase> fileVersion;
  std::optional<VersionBase> productVersion;
  // --keep-build: the record takes the versions, and no build is stamped.
  bool keepBuild = false;
  bool quiet = false;
  bool json = false;
  // Whether -g asks for the source commit as well.
  bool commit = false;
  // --mark: the header also holds the build mark, for the one source that
  // turns it on.
  bool mark = false;
  // The files whose builds --what reads.
  std::vector<CzzString> files;
  // With -g, the seconds that KESTROVA_GIT_TIMEOUT gives git, and the moment
  // they end: counted from the run's start, when its request is read, so that
  // the wait for the lock counts too.
  int gitSeconds = 0;
  std::chrono::steady_clock::time_point gitDeadline;
};

// The request of the command line argv[0] to argv[argc - 1]; -h, --help and
// --version are read before any other option and leave the rest unread;
// --what takes every other entry but --json as a file to read. The variable
// that -e names is read now, and with -g KESTROVA_GIT_TIMEOUT. Raises
// kArgument, with the option that it names, for a command line that asks for
// nothing a run can do.
Request ReadRequest(int argc, const char* const* argv);

#endif  // KESTROVA_TOOL_REQUEST_H_
