// The kestrova command: reads its request, runs the stamp or the show that it
// asks for, and reports: the banner and the help, the result, and every
// failure as a message, the usage, the system's reason and an exit status.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "../platform/console.h"
#include "../platform/file_size_limit.h"
#include "../platform/system_error.h"
#include "../zz/zz_exception.h"
#include "../zz/zz_failures.h"
#include "request.h"
#include "source_commit.h"
#include "stamp_run.h"
#include "version_json.h"
#include "version_record.h"
#include "what_run.h"

namespace {

// The usage that follows the message of a failure.
const char kUsage[] = "\n\n-a {app}  application/projname\n-p {path} path to project\n";

// The usage that -h and --help print: every option, one line each.
const char kHelp[] =
    "Usage: kestrova -a {app} -p {path} [-o {path}] [--header {name}]\n"
    "                [-b {build} | -e {var}]\n"
    "                [--file-version {version}] [--product-version {version}]\n"
    "                [-g] [--mark] [-q] [--json]\n"
    "       kestrova --keep-build -a {app} -p {path} [--file-version {version}]\n"
    "                [--product-version {version}] [-q] [--json]\n"
    "       kestrova -n -a {app} -p {path} [-o {path}] [--header {name}] [-g] [--json]\n"
    "       kestrova --what {file}... [--json]\n"
    "\n"
    "-a {app}    application/projname: the record is {app}.kestrova\n"
    "-p {path}   path to project: holds the record and, without -o, the header\n"
    "-o {path}   write the header kestrova.h into this directory instead\n"
    "--header {name}\n"
    "            name the header {name} instead of kestrova.h\n"
    "-b {build}  set both build numbers to {build} (0 to 2147483647), don't count up\n"
    "-e {var}    as -b, with the value of the environment variable {var} when the run\n"
    "            runs; count up when it is unset or empty\n"
    "--file-version {major.minor.revision}\n"
    "            set the file version to these three numbers, as a release does\n"
    "--product-version {major.minor.revision}\n"
    "            set the product version to these three numbers\n"
    "-g          also write the git commit of the project directory into the header\n"
    "--mark      also write the build mark into the header, for the one source that\n"
    "            defines KESTROVA_MARK before it includes the header\n"
    "--keep-build\n"
    "            set the versions only: count no build and write no header\n"
    "-n          show the version as it stands: count up and write nothing\n"
    "-q          print nothing when the run succeeds\n"
    "--what {file}...\n"
    "            print the build marks of each file, and a Windows program's version\n"
    "            resource: its name, then the application and versions of each\n"
    "--json      print the result as one JSON object instead of the lines\n"
    "-h, --help  print this help\n"
    "--version   print kestrova's version\n";

// The failure of the first write to stdout that failed, taken at that write:
// stdio keeps only a flag, and errno changes with the calls that follow.
// The stream is the C library's, so its errno tells why, on Windows too.
int outputFailure = 0;

// Every write of the run's output goes through here.
void Print(const std::string& text, std::FILE* out = stdout) {
  if (std::fputs(text.c_str(), out) == EOF && out == stdout && outputFailure == 0) {
    outputFailure = errno;
  }
}

void PrintBanner(std::FILE* out = stdout) {
  Print(std::string("kestrova ") + KESTROVA_VERSION + " - build number stamper\n\n", out);
}

void PrintVersion(std::int32_t major, std::int32_t minor, std::int32_t revision,
                  std::int32_t build) {
  Print(VersionText(major, minor, revision, build) + "\n");
}

// The file version's line, then the product version's.
void PrintVersions(const VersionNumbers& numbers) {
  PrintVersion(numbers.file_major, numbers.file_minor, numbers.file_revision, numbers.file_build);
  PrintVersion(numbers.product_major, numbers.product_minor, numbers.product_revision,
               numbers.product_build);
}

// The commit's line: its id, marked when tracked files differ from it.
void PrintCommit(const SourceCommit& commit) {
  if (commit.id.empty()) {
    Print("(no commit)\n");
  } else {
    Print(commit.id + (commit.dirty ? " (modified)" : "") + "\n");
  }
}

void PrintResult(const Request& request, const RunResult& result) {
  if (request.quiet) return;
  // --keep-build writes no header, so its output names none.
  const std::optional<CzzString> headerPath =
      request.keepBuild ? std::nullopt : std::optional<CzzString>(result.headerPath);
  if (request.json) {
    Print(VersionJson(request.application, result.numbers, headerPath, result.commit) + "\n");
    return;
  }
  PrintBanner();
  Print(request.application + "\n");
  PrintVersions(result.numbers);
  if (headerPath) Print(*headerPath + "\n");
  if (result.commit) PrintCommit(*result.commit);
}

// One file's entry: its name, then each mark as a run prints its result, the
// version resource under "(version resource)", and a failure's message, whose
// reason goes to stderr once what came before it is out.
void PrintFileBuild(const FileBuild& build) {
  Print(build.path + "\n");
  for (const BuildMark& mark : build.marks) {
    Print(mark.application + "\n");
    PrintVersions(mark.numbers);
    if (mark.commit) PrintCommit(*mark.commit);
  }
  if (build.versionResource) {
    Print("(version resource)\n");
    PrintVersions(*build.versionResource);
  }
  if (build.failure) {
    Print(build.failure->message + "\n");
    std::fflush(stdout);
    if (!build.failure->reason.empty()) {
      std::fprintf(stderr, "kestrova: %s\n", build.failure->reason.c_str());
    }
  } else if (build.GetStatus() == failures::kNoMarkFound) {
    Print(failures::NoMarkFoundLine() + "\n");
  }
}

// Reads every file, also after one that fails, and returns the run's status.
int ReadBuilds(const Request& request) {
  std::vector<FileBuild> builds;
  for (const CzzString& path : request.files) builds.push_back(ReadFileBuild(path));
  if (request.json) {
    Print(WhatJson(builds) + "\n");
  } else {
    PrintBanner();
    for (std::size_t i = 0; i < builds.size(); ++i) {
      if (i > 0) Print("\n");
      PrintFileBuild(builds[i]);
    }
  }
  return WhatStatus(builds);
}

// The run's exit status: that of --what's files, or success.
int Run(int argc, const char* const* argv) {
  const Request request = ReadRequest(argc, argv);
  switch (request.task) {
    case Request::Task::kHelp:
      PrintBanner();
      Print(kHelp);
      break;
    case Request::Task::kVersion:
      Print(std::string("kestrova ") + KESTROVA_VERSION + "\n");
      break;
    case Request::Task::kShow:
      PrintResult(request, Show(request));
      break;
    case Request::Task::kStamp:
      PrintResult(request, Stamp(request));
      break;
    case Request::Task::kWhat:
      return ReadBuilds(request);
  }
  return failures::kSuccess;
}

// How a run ended: its exit status, and the system's reason for a failure
// where a system call failed.
struct Outcome {
  int status;
  CzzString reason;
};

// Whether the command line asks for JSON, read before anything else can fail:
// a script that reads the output as JSON must then find nothing but JSON there.
bool AsksForJson(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--json") == 0) return true;
  }
  return false;
}

void PrintFailure(std::FILE* out, const CzzString& message) {
  PrintBanner(out);
  Print(message + "\n" + kUsage, out);
}

// Runs the command and prints its failure. The banner comes with the result or
// the failure, so that a quiet run that succeeds prints nothing at all.
Outcome RunAndReport(int argc, const char* const* argv) {
  std::FILE* const failureOutput = AsksForJson(argc, argv) ? stderr : stdout;
  try {
    return {Run(argc, argv), ""};
  } catch (const CzzException& error) {
    PrintFailure(failureOutput, error.GetMessage());
    return {error.GetCode(), error.GetReason()};
  } catch (...) {
    const failures::UnraisedFailure failure = failures::Unexpected(std::current_exception());
    PrintFailure(failureOutput, failure.message);
    return {failure.status, ""};
  }
}

// A result that never reached its reader, on a full disk or a closed output,
// fails the run, which stderr then explains: a build script must not take a
// version that was never printed. A run that failed already keeps its status.
int CheckOutput(int status) {
  if (std::fflush(stdout) != 0 && outputFailure == 0) {
    outputFailure = errno;
  }
  if (outputFailure == 0 && std::ferror(stdout) == 0) return status;
  std::fprintf(stderr, "%s\n",
               failures::UnwrittenOutputMessage(std::strerror(outputFailure)).c_str());
  return status == failures::kSuccess ? failures::kUnwrittenOutput : status;
}

// The system's reason goes to stderr, once the message on stdout is out, so
// that a log that takes both shows it after the message. The message line stays
// as scripts know it, and the reason has a line of its own.
void PrintReason(const CzzString& reason) {
  if (!reason.empty()) std::fprintf(stderr, "kestrova: %s\n", reason.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const platform::ConsoleOutput console;
  platform::FailWritesPastFileSizeLimit();
  const Outcome outcome = RunAndReport(argc, argv);
  const int status = CheckOutput(outcome.status);
  PrintReason(outcome.reason);
  return status;
}
