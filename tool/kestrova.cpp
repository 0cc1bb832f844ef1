// The kestrova command: stamps a new build of one application of a project by
// counting up or setting both build numbers of its version record and writing
// the version header, or shows the record's version as it stands; turns every
// failure into a message, the usage and an exit status.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "../platform/console.h"
#include "../platform/directory.h"
#include "../platform/directory_lock.h"
#include "../platform/file_link.h"
#include "../platform/file_size_limit.h"
#include "../zz/zz_arguments.h"
#include "../zz/zz_exception.h"
#include "version_header.h"
#include "version_record.h"

namespace {

// The usage that follows the message of a failure.
const char kUsage[] = "\n\n-a {app}  application/projname\n-p {path} path to project\n";

// The usage that -h and --help print: every option, one line each.
const char kHelp[] =
    "Usage: kestrova -a {app} -p {path} [-o {path}] [-b {build}] [-q]\n"
    "       kestrova -n -a {app} -p {path} [-o {path}]\n"
    "\n"
    "-a {app}    application/projname: the record is {app}.kestrova\n"
    "-p {path}   path to project: holds the record and, without -o, the header\n"
    "-o {path}   write the header kestrova.h into this directory instead\n"
    "-b {build}  set both build numbers to {build} (0 to 2147483647), don't count up\n"
    "-n          show the version as it stands: count up, write and lock nothing\n"
    "-q          print nothing when the run succeeds\n"
    "-h, --help  print this help\n"
    "--version   print kestrova's version\n";

// What the command line asks of a run.
struct Request {
  CzzString application;
  CzzString project;
  // The directory that -o gives for the header instead of the project's.
  std::optional<CzzString> headerDirectory;
  // The build number that -b sets instead of counting up.
  std::optional<std::int32_t> build;
  bool showOnly = false;
  bool quiet = false;
};

[[noreturn]] void RaiseArgumentError(int line, const CzzString& message) {
  throw CzzException(line, "kestrova", kArgumentError, message);
}

void CheckApplicationName(const CzzString& application) {
  // The name is a file name in the project directory and the record's section:
  // an empty one would be a hidden file whose section Windows never finds, a
  // separator would reach outside the directory and its lock, and a line break
  // would end the section line so that the name never reads back.
  if (application.empty()) RaiseArgumentError(__LINE__, "Argument -a can't be empty");
  if (application.find_first_of("/\\") != CzzString::npos) {
    RaiseArgumentError(__LINE__, "Argument -a can't hold a path separator");
  }
  if (application.find_first_of("\r\n") != CzzString::npos) {
    RaiseArgumentError(__LINE__, "Argument -a can't hold a line break");
  }
}

// Plain decimal digits only: a sign, a blank or anything else a CI system
// might leave in the number would otherwise stamp a build it never meant.
std::int32_t ParseBuildNumber(const CzzString& text) {
  const char* const kMessage = "Argument -b takes a build number from 0 to 2147483647";
  if (text.empty()) RaiseArgumentError(__LINE__, kMessage);
  std::int64_t number = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') RaiseArgumentError(__LINE__, kMessage);
    number = number * 10 + (digit - '0');
    if (number > INT32_MAX) RaiseArgumentError(__LINE__, kMessage);
  }
  return static_cast<std::int32_t>(number);
}

Request ReadRequest(const CzzArguments& arguments) {
  Request request;
  request.application = arguments.GetArgument("a");
  request.project = arguments.GetArgument("p");
  CheckApplicationName(request.application);
  if (arguments.HasArgument("o")) request.headerDirectory = arguments.GetArgument("o");
  if (arguments.HasArgument("b")) request.build = ParseBuildNumber(arguments.GetArgument("b"));
  request.showOnly = arguments.HasArgument("n");
  request.quiet = arguments.HasArgument("q");
  if (request.showOnly && request.build) {
    RaiseArgumentError(__LINE__, "Arguments -b and -n can't be combined");
  }
  return request;
}

[[noreturn]] void RaiseRefusedLink(const std::string& link) {
  throw CzzException(__LINE__, "kestrova", kLinkError,
                     zzFormat("Couldn't follow link %s: it belongs neither to the user running "
                              "kestrova nor to the owner of what it leads to",
                              link.c_str()));
}

// Where the name leads; raises 2058 when that is through a link that the run
// may not follow.
platform::LinkEnd FollowLinksOrRaise(const platform::Directory& directory,
                                     const std::string& name) {
  platform::LinkEnd end = platform::FollowLinks(directory, name);
  if (end.GetOutcome() == platform::LinkEnd::Outcome::kRefused) {
    RaiseRefusedLink(end.GetRefusedLink());
  }
  return end;
}

// The directories that a run locks, in the order of the list it locks: its
// own, then those that its record and header lead into.
enum LockedDirectory : std::size_t { kProject, kHeaderDirectory, kRecordTarget, kHeaderTarget };

[[noreturn]] void RaiseLockFailure(const Request& request,
                                   const platform::DirectoryLock::Failure& failure) {
  if (!failure.refused_link.empty()) RaiseRefusedLink(failure.refused_link);
  switch (failure.directory) {
    case kProject:
      // The message joins with '/' on every platform, as the header's does.
      throw CzzException(__LINE__, "kestrova", kLockError,
                         zzFormat("Couldn't lock file %s/%s: %s", request.project.c_str(),
                                  platform::DirectoryLock::kFileName, failure.reason.c_str()));
    case kRecordTarget:
      RaiseUnwritableRecord(request.project, request.application);
    default:
      RaiseUnwritableHeader(request.headerDirectory.value_or(request.project));
  }
}

void PrintBanner() { std::printf("kestrova %s - build number stamper\n\n", KESTROVA_VERSION); }

void PrintVersion(std::int32_t major, std::int32_t minor, std::int32_t revision,
                  std::int32_t build) {
  std::printf("%d.%02d.%04d.%04d\n", major, minor, revision, build);
}

void PrintResult(const Request& request, const VersionNumbers& numbers,
                 const CzzString& headerPath) {
  if (request.quiet) return;
  PrintBanner();
  std::printf("%s\n", request.application.c_str());
  PrintVersion(numbers.file_major, numbers.file_minor, numbers.file_revision, numbers.file_build);
  PrintVersion(numbers.product_major, numbers.product_minor, numbers.product_revision,
               numbers.product_build);
  std::printf("%s\n", headerPath.c_str());
}

// The record is only ever replaced whole, so it is read without the lock, and
// showing it creates, changes and locks nothing.
void Show(const Request& request) {
  const platform::Directory project(request.project);
  if (!project.IsOpen()) {
    RaiseUnreadableRecord(request.project, request.application, project.GetFailure());
  }
  const VersionNumbers numbers = ReadVersionNumbers(project, request.application);
  PrintResult(request, numbers,
              VersionHeaderPath(request.headerDirectory.value_or(request.project)));
}

// Stamps with the project directory and the header directory both locked.
void StampLocked(const Request& request, const platform::Directory& project,
                 const platform::Directory& headerDirectory) {
  EnsureVersionRecord(project, request.application);
  CzzFile header = OpenVersionHeader(headerDirectory);
  VersionNumbers numbers = ReadVersionNumbers(project, request.application);
  if (request.build) {
    numbers.file_build = *request.build;
    numbers.product_build = *request.build;
  } else {
    numbers = CountUpBuilds(numbers, project, request.application);
  }
  // The header is written whole before the record is replaced, so that a header
  // that can't be written leaves the record and its numbers as they were. It
  // takes its place after the record: a header ahead of its record would hand
  // out a build number that the next run hands out again.
  WriteVersionHeader(header, numbers);
  WriteVersionRecord(project, request.application, numbers);
  header.Commit();
  PrintResult(request, numbers, VersionHeaderPath(headerDirectory.GetPath()));
}

// Where the record and the header lead.
struct Targets {
  platform::LinkEnd record;
  platform::LinkEnd header;
};

Targets FollowTargets(const Request& request, const platform::Directory& project,
                      const platform::Directory& headerDirectory) {
  return {FollowLinksOrRaise(project, VersionRecordName(request.application)),
          FollowLinksOrRaise(headerDirectory, kVersionHeaderName)};
}

// Whether both lead into the run's own directories, which it locks first.
bool StaysInRunsDirectories(const Targets& targets, const platform::Directory& project,
                            const platform::Directory& headerDirectory) {
  for (const platform::LinkEnd* end : {&targets.record, &targets.header}) {
    const platform::Directory* directory = &end->GetDirectory();
    if (directory != &project && directory != &headerDirectory) return false;
  }
  return true;
}

bool LeadTheSameWay(const Targets& now, const Targets& earlier) {
  return now.record.GetDirectory().IsSameAs(earlier.record.GetDirectory()) &&
         now.header.GetDirectory().IsSameAs(earlier.header.GetDirectory());
}

// How often the locks are taken anew where the links lead elsewhere each time.
const int kLockRounds = 3;

[[noreturn]] void RaiseChangingLinks(const Request& request) {
  throw CzzException(__LINE__, "kestrova", kLockError,
                     zzFormat("Couldn't lock file %s/%s: the links of the record or the header "
                              "kept leading elsewhere",
                              request.project.c_str(), platform::DirectoryLock::kFileName));
}

void Stamp(const Request& request) {
  // Every file of the run is found in the directories opened here, the ones
  // that are locked, even if a path is switched to another meanwhile. Both are
  // opened before either is locked, so that a missing header directory leaves
  // the project as it was.
  const platform::Directory project(request.project);
  if (!project.IsOpen()) RaiseUnwritableHeader(request.project, project.GetFailure());
  std::optional<platform::Directory> elsewhere;
  if (request.headerDirectory) {
    elsewhere.emplace(*request.headerDirectory);
    if (!elsewhere->IsOpen()) {
      RaiseUnwritableHeader(*request.headerDirectory, elsewhere->GetFailure());
    }
  }
  const platform::Directory& headerDirectory = elsewhere ? *elsewhere : project;
  // One run at a time reads, counts up and replaces the files of a project, so
  // parallel builds neither lose nor repeat a build number. Projects that share
  // a header directory take turns there as well, since their runs write the
  // same temporary files.
  std::optional<platform::DirectoryLock> lock;
  lock.emplace(std::initializer_list<const platform::Directory*>{&project, &headerDirectory});
  if (!lock->IsHeld()) RaiseLockFailure(request, *lock->GetFailure());
  // The links are read under the lock: a file system that keeps what it looked
  // up (a FUSE mount) would otherwise hand the run a record that another run
  // has replaced meanwhile. A link that the run may not follow ends it here.
  std::optional<Targets> targets;
  targets.emplace(FollowTargets(request, project, headerDirectory));
  // A record or header that leads into another directory is written there,
  // where runs on other projects may write as well: that directory takes turns
  // too. Taking its lock while holding these could wait for a run that waits
  // for this one, so all are let go and taken again together, in the one order
  // that every run keeps, and the links are read again.
  for (int round = 1; !StaysInRunsDirectories(*targets, project, headerDirectory); ++round) {
    if (round > kLockRounds) RaiseChangingLinks(request);
    lock.reset();
    lock.emplace(std::initializer_list<const platform::Directory*>{
        &project, &headerDirectory, &targets->record.GetDirectory(),
        &targets->header.GetDirectory()});
    if (!lock->IsHeld()) RaiseLockFailure(request, *lock->GetFailure());
    Targets now = FollowTargets(request, project, headerDirectory);
    const bool locked = LeadTheSameWay(now, *targets);
    targets.reset();
    targets.emplace(std::move(now));
    if (locked) break;
  }
  StampLocked(request, project, headerDirectory);
}

void Run(int argc, const char* const* argv) {
  const CzzArguments arguments(argc, argv, '-', 2);
  if (arguments.HasArgument("h") || arguments.HasArgument("-help")) {
    PrintBanner();
    std::fputs(kHelp, stdout);
    return;
  }
  if (arguments.HasArgument("-version")) {
    std::printf("kestrova %s\n", KESTROVA_VERSION);
    return;
  }
  const Request request = ReadRequest(arguments);
  if (request.showOnly) {
    Show(request);
  } else {
    Stamp(request);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const platform::ConsoleOutput console;
  platform::FailWritesPastFileSizeLimit();
  // The banner comes with the result or the failure, so that a quiet run that
  // succeeds prints nothing at all.
  try {
    Run(argc, argv);
    return 0;
  } catch (const CzzException& error) {
    PrintBanner();
    std::printf("%s\n%s", error.GetMessage().c_str(), kUsage);
    return error.GetCode();
  } catch (...) {
    PrintBanner();
    std::printf("Undefined error !\n%s", kUsage);
    return -1;
  }
}
