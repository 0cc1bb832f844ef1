// The kestrova command: stamps a new build of one application of a project by
// counting up or setting both build numbers of its version record and writing
// the version header, or shows the record's version as it stands; turns every
// failure into a message, the usage and an exit status.

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../platform/console.h"
#include "../platform/directory.h"
#include "../platform/directory_lock.h"
#include "../platform/file_link.h"
#include "../platform/file_size_limit.h"
#include "../zz/zz_arguments.h"
#include "../zz/zz_exception.h"
#include "source_commit.h"
#include "version_header.h"
#include "version_json.h"
#include "version_record.h"

namespace {

// The usage that follows the message of a failure.
const char kUsage[] = "\n\n-a {app}  application/projname\n-p {path} path to project\n";

// The usage that -h and --help print: every option, one line each.
const char kHelp[] =
    "Usage: kestrova -a {app} -p {path} [-o {path}] [--header {name}]\n"
    "                [-b {build} | -e {var}]\n"
    "                [--file-version {version}] [--product-version {version}]\n"
    "                [-g] [-q] [--json]\n"
    "       kestrova --keep-build -a {app} -p {path} [--file-version {version}]\n"
    "                [--product-version {version}] [-q] [--json]\n"
    "       kestrova -n -a {app} -p {path} [-o {path}] [--header {name}] [-g] [--json]\n"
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
    "--keep-build\n"
    "            set the versions only: count no build and write no header\n"
    "-n          show the version as it stands: count up and write nothing\n"
    "-q          print nothing when the run succeeds\n"
    "--json      print the result as one JSON object instead of the lines\n"
    "-h, --help  print this help\n"
    "--version   print kestrova's version\n";

// Every option of a run, without its first '-', and whether it takes a value.
// Anything else on the command line ends the run, so that a mistyped option
// never stamps a build that nobody asked for. -h, --help and --version are
// read before these and end the run at once.
struct KnownOption {
  const char* name;
  bool takesValue;
};
const KnownOption kKnownOptions[] = {
    {"a", true},
    {"p", true},
    {"o", true},
    {"b", true},
    {"e", true},
    {"g", false},
    {"n", false},
    {"q", false},
    {"-json", false},
    {"-file-version", true},
    {"-product-version", true},
    {"-keep-build", false},
    {"-header", true},
};

// The part of a version that a release sets and that no build counts up.
struct VersionBase {
  std::int32_t major;
  std::int32_t minor;
  std::int32_t revision;
};

// What the command line asks of a run.
struct Request {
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
  bool showOnly = false;
  // --keep-build: the record takes the versions, and no build is stamped.
  bool keepBuild = false;
  bool quiet = false;
  bool json = false;
  // Whether -g asks for the source commit as well.
  bool commit = false;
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
std::optional<std::int32_t> ParseNumber(const CzzString& text) {
  if (text.empty()) return std::nullopt;
  std::int64_t number = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return std::nullopt;
    number = number * 10 + (digit - '0');
    if (number > INT32_MAX) return std::nullopt;
  }
  return static_cast<std::int32_t>(number);
}

// Raises 2050 with "<what> takes a build number ..." for anything but a number.
std::int32_t ParseBuildNumber(const CzzString& text, const CzzString& what) {
  const std::optional<std::int32_t> number = ParseNumber(text);
  if (!number) RaiseArgumentError(__LINE__, what + " takes a build number from 0 to 2147483647");
  return *number;
}

// major.minor.revision, three numbers, as --file-version 2.1.0 gives them.
VersionBase ParseVersionBase(const char* option, const CzzString& text) {
  const std::size_t first = text.find('.');
  const std::size_t second = first == CzzString::npos ? first : text.find('.', first + 1);
  std::optional<std::int32_t> major;
  std::optional<std::int32_t> minor;
  std::optional<std::int32_t> revision;
  if (second != CzzString::npos) {
    major = ParseNumber(text.substr(0, first));
    minor = ParseNumber(text.substr(first + 1, second - first - 1));
    // A third dot leaves the revision no number.
    revision = ParseNumber(text.substr(second + 1));
  }
  if (!major || !minor || !revision) {
    RaiseArgumentError(__LINE__, zzFormat("Argument %s takes a version major.minor.revision of "
                                          "three numbers from 0 to 2147483647",
                                          option));
  }
  return {*major, *minor, *revision};
}

// The text in double quotes, with every byte that could end the message's
// line, pass for its quote or not show escaped as C writes it, so that the
// message shows exactly what the value holds, blanks included.
CzzString Quoted(const CzzString& text) {
  CzzString quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += zzFormat("\\%c", c);
    } else if (byte < 0x20 || byte >= 0x7F) {
      quoted += zzFormat("\\x%02X", byte);
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// The build number in the environment variable that -e names, read when the
// run runs, so that a build system passes the variable's name once and every
// build gets the number of its own CI job. An unset or empty variable, as on a
// developer's machine, counts up.
std::optional<std::int32_t> ReadBuildNumberVariable(const CzzString& variable) {
  if (variable.empty()) {
    RaiseArgumentError(__LINE__, "Argument -e takes the name of an environment variable");
  }
  // The environment holds "name=value" entries, so a name with '=' would look
  // up another variable, or none, in silence.
  if (variable.find('=') != CzzString::npos) {
    RaiseArgumentError(__LINE__, "Argument -e can't hold an equals sign");
  }
  const char* const value = std::getenv(variable.c_str());
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  const std::optional<std::int32_t> number = ParseNumber(value);
  if (!number) {
    RaiseArgumentError(__LINE__, zzFormat("Environment variable %s of -e takes a build number "
                                          "from 0 to 2147483647, not %s",
                                          variable.c_str(), Quoted(value).c_str()));
  }
  return number;
}

const KnownOption* FindKnownOption(const CzzString& name) {
  for (const KnownOption& option : kKnownOptions) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

[[noreturn]] void RaiseUnknownArgument(int line, const CzzString& entry) {
  // An empty entry would otherwise leave the message naming nothing.
  if (entry.empty()) RaiseArgumentError(line, "Unknown argument \"\"");
  RaiseArgumentError(line, zzFormat("Unknown argument %s", entry.c_str()));
}

// A negative number reads as an option of its own, so an option that takes a
// number is left without its value; that value, not an unknown option, is
// what the message names.
void CheckNegativeValue(const CzzString& option, const CzzString& value) {
  if (value.size() < 2 || value[1] < '0' || value[1] > '9') return;
  if (option == "-b") ParseBuildNumber(value, "Argument -b");
  if (option == "--file-version" || option == "--product-version") {
    ParseVersionBase(option.c_str(), value);
  }
}

// Every entry must be a known option, or the value of one that takes a value;
// a word after an option that takes none is no value but a stray word.
void CheckArgumentsAreKnown(const CzzArguments& arguments) {
  const std::vector<CzzArguments::Reading>& readings = arguments.GetReadings();
  for (std::size_t i = 0; i < readings.size(); ++i) {
    const CzzArguments::Reading& reading = readings[i];
    const KnownOption* option =
        reading.isOption ? FindKnownOption(reading.entry.substr(1)) : nullptr;
    if (option == nullptr) RaiseUnknownArgument(__LINE__, reading.entry);
    if (!option->takesValue && reading.value) RaiseUnknownArgument(__LINE__, *reading.value);
    if (option->takesValue && !reading.value && i + 1 < readings.size()) {
      CheckNegativeValue(reading.entry, readings[i + 1].entry);
    }
  }
}

// The name is a file name in the header directory, as the application's is in
// the project directory.
void CheckHeaderName(const CzzString& name) {
  if (name.empty() || name == "." || name == "..") {
    RaiseArgumentError(__LINE__, "Argument --header takes a file name");
  }
  if (name.find_first_of("/\\\r\n") != CzzString::npos) {
    RaiseArgumentError(__LINE__,
                       "Argument --header takes a file name, without a path separator or a line "
                       "break");
  }
  // A header in the place of a record, the lock or a temporary file would
  // replace it; case is ignored, as Windows' file names ignore it.
  CzzString lower = name;
  for (char& letter : lower)
    letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  const CzzString recordEnding = ".kestrova";
  const bool namesRecord =
      lower.size() >= recordEnding.size() &&
      lower.compare(lower.size() - recordEnding.size(), recordEnding.size(), recordEnding) == 0;
  if (namesRecord || lower == platform::DirectoryLock::kFileName ||
      lower.rfind(".kestrova-", 0) == 0) {
    RaiseArgumentError(__LINE__, zzFormat("Argument --header can't name a file of kestrova's own, "
                                          "%s",
                                          name.c_str()));
  }
}

// An empty directory, also that of an option given without a value, would be
// joined into a path at the file system's root.
void CheckDirectoryIsGiven(const char* option, const CzzString& directory) {
  if (directory.empty()) {
    RaiseArgumentError(__LINE__, zzFormat("Argument %s can't be empty", option));
  }
}

std::optional<VersionBase> ReadVersionBase(const CzzArguments& arguments, const Request& request,
                                           const char* name) {
  if (!arguments.HasArgument(name)) return std::nullopt;
  const CzzString option = zzFormat("-%s", name);
  if (request.showOnly) {
    RaiseArgumentError(__LINE__, zzFormat("Arguments %s and -n can't be combined", option.c_str()));
  }
  return ParseVersionBase(option.c_str(), arguments.GetArgument(name));
}

// A run that stamps no build sets no build number, writes no header for a
// commit and has nothing to show beside the versions it sets.
void CheckKeepBuildAlone(const CzzArguments& arguments) {
  if (!arguments.HasArgument("-keep-build")) return;
  for (const char* option : {"b", "e", "g", "n"}) {
    if (arguments.HasArgument(option)) {
      RaiseArgumentError(__LINE__,
                         zzFormat("Arguments -%s and --keep-build can't be combined", option));
    }
  }
}

Request ReadRequest(const CzzArguments& arguments) {
  Request request;
  request.application = arguments.GetArgument("a");
  request.project = arguments.GetArgument("p");
  CheckApplicationName(request.application);
  if (arguments.HasArgument("o")) request.headerDirectory = arguments.GetArgument("o");
  if (arguments.HasArgument("b")) {
    request.build = ParseBuildNumber(arguments.GetArgument("b"), "Argument -b");
  }
  request.showOnly = arguments.HasArgument("n");
  request.quiet = arguments.HasArgument("q");
  request.json = arguments.HasArgument("-json");
  request.commit = arguments.HasArgument("g");
  if (request.showOnly && request.build) {
    RaiseArgumentError(__LINE__, "Arguments -b and -n can't be combined");
  }
  CheckArgumentsAreKnown(arguments);
  request.keepBuild = arguments.HasArgument("-keep-build");
  CheckKeepBuildAlone(arguments);
  CheckDirectoryIsGiven("-p", request.project);
  if (request.headerDirectory) CheckDirectoryIsGiven("-o", *request.headerDirectory);
  if (arguments.HasArgument("-header")) {
    request.headerName = arguments.GetArgument("-header");
    CheckHeaderName(request.headerName);
  }
  if (arguments.HasArgument("e")) {
    if (arguments.HasArgument("b")) {
      RaiseArgumentError(__LINE__, "Arguments -b and -e can't be combined");
    }
    if (request.showOnly) RaiseArgumentError(__LINE__, "Arguments -e and -n can't be combined");
    request.build = ReadBuildNumberVariable(arguments.GetArgument("e"));
  }
  request.fileVersion = ReadVersionBase(arguments, request, "-file-version");
  request.productVersion = ReadVersionBase(arguments, request, "-product-version");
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

// Raises 2056 for the project's lock file, saying why; systemReason, where
// the system gave one, goes to stderr as well.
[[noreturn]] void RaiseProjectLockFailure(const Request& request, const CzzString& why,
                                          const CzzString& systemReason) {
  // The message joins with '/' on every platform, as the header's does.
  throw CzzException(__LINE__, "kestrova", kLockError,
                     zzFormat("Couldn't lock file %s/%s: %s", request.project.c_str(),
                              platform::DirectoryLock::kFileName, why.c_str()),
                     systemReason);
}

// A run locks its own directories, then those that its record (recordTarget)
// and header lead into; the failure names the first of them that failed.
[[noreturn]] void RaiseLockFailure(const Request& request,
                                   const platform::DirectoryLock::Failure& failure,
                                   const std::string& recordTarget = "") {
  if (!failure.refused_link.empty()) RaiseRefusedLink(failure.refused_link);
  const CzzString& headerDirectory = request.headerDirectory.value_or(request.project);
  if (failure.directory == request.project) {
    RaiseProjectLockFailure(request, failure.reason, failure.reason);
  }
  if (failure.directory == recordTarget && failure.directory != headerDirectory) {
    RaiseUnwritableRecord(request.project, request.application, failure.reason);
  }
  RaiseUnwritableHeader(headerDirectory, request.headerName, failure.reason);
}

void PrintBanner(std::FILE* out = stdout) {
  std::fprintf(out, "kestrova %s - build number stamper\n\n", KESTROVA_VERSION);
}

void PrintVersion(std::int32_t major, std::int32_t minor, std::int32_t revision,
                  std::int32_t build) {
  std::printf("%s\n", VersionText(major, minor, revision, build).c_str());
}

// The commit's line: its id, marked when tracked files differ from it.
void PrintCommit(const SourceCommit& commit) {
  if (commit.id.empty()) {
    std::printf("(no commit)\n");
  } else {
    std::printf("%s%s\n", commit.id.c_str(), commit.dirty ? " (modified)" : "");
  }
}

void PrintResult(const Request& request, const VersionNumbers& numbers, const CzzString& headerPath,
                 const std::optional<SourceCommit>& commit) {
  if (request.quiet) return;
  if (request.json) {
    std::printf("%s\n", VersionJson(request.application, numbers, headerPath, commit).c_str());
    return;
  }
  PrintBanner();
  std::printf("%s\n", request.application.c_str());
  PrintVersion(numbers.file_major, numbers.file_minor, numbers.file_revision, numbers.file_build);
  PrintVersion(numbers.product_major, numbers.product_minor, numbers.product_revision,
               numbers.product_build);
  std::printf("%s\n", headerPath.c_str());
  if (commit) PrintCommit(*commit);
}

// The commit where -g asks for it. The record and the header count as no
// change to it, wherever they are, since the run writes them.
std::optional<SourceCommit> ReadRequestedCommit(const Request& request,
                                                const CzzString& projectPath,
                                                const CzzString& headerDirectoryPath) {
  if (!request.commit) return std::nullopt;
  return ReadSourceCommit(request.project,
                          {VersionRecordPath(projectPath, request.application),
                           VersionHeaderPath(headerDirectoryPath, request.headerName)});
}

// The record as it stands, read in turn with the runs that replace it, so
// that no replacement on another machine makes it seem missing meanwhile.
VersionNumbers ReadShownRecord(const platform::Directory& project, const CzzString& application) {
  const platform::ReadingLock lock(project);
  return ReadVersionRecord(project, application).numbers;
}

// Showing the record creates and changes nothing.
void Show(const Request& request) {
  const platform::Directory project(request.project);
  if (!project.IsOpen()) {
    RaiseUnreadableRecord(request.project, request.application, "", project.GetFailure());
  }
  // A header directory that a run couldn't open fails as that run would, so
  // that a script that shows the version learns of a mistyped -o first.
  if (request.headerDirectory) {
    const platform::Directory headerDirectory(*request.headerDirectory);
    if (!headerDirectory.IsOpen()) {
      RaiseUnwritableHeader(*request.headerDirectory, request.headerName,
                            headerDirectory.GetFailure());
    }
  }
  // The record is shown only where a stamping run would follow its links, so
  // that nobody learns by a link what only the run's user may read.
  FollowLinksOrRaise(project, VersionRecordName(request.application));
  const VersionNumbers numbers = ReadShownRecord(project, request.application);
  const CzzString headerDirectory = request.headerDirectory.value_or(request.project);
  const std::optional<SourceCommit> commit =
      ReadRequestedCommit(request, request.project, headerDirectory);
  PrintResult(request, numbers, VersionHeaderPath(headerDirectory, request.headerName), commit);
}

VersionNumbers SetRequestedVersions(const Request& request, VersionNumbers numbers) {
  if (request.fileVersion) {
    numbers.file_major = request.fileVersion->major;
    numbers.file_minor = request.fileVersion->minor;
    numbers.file_revision = request.fileVersion->revision;
  }
  if (request.productVersion) {
    numbers.product_major = request.productVersion->major;
    numbers.product_minor = request.productVersion->minor;
    numbers.product_revision = request.productVersion->revision;
  }
  return numbers;
}

// A release sets its version ahead of its build, which stamps the record's new
// version; a build number counted now would be one that no program carries.
// Returns false, with nothing written, where a lock file was removed or
// replaced before the record took its place.
bool SetVersionsOnly(const Request& request, const platform::DirectoryLock& lock,
                     const platform::Directory& project,
                     const platform::Directory& headerDirectory) {
  const VersionRecord record = ReadVersionRecord(project, request.application);
  const VersionNumbers numbers = SetRequestedVersions(request, record.numbers);
  CzzFile replacement = FinishVersionRecord(project, request.application, numbers, record.encoding);
  if (!lock.IsStillNamed()) return false;
  replacement.Commit();
  PrintResult(request, numbers, VersionHeaderPath(headerDirectory.GetPath(), request.headerName),
              std::nullopt);
  return true;
}

// Stamps with the project directory and the header directory both locked.
// Returns false, with nothing written, where a lock file was removed or
// replaced before the files took their places.
bool StampLocked(const Request& request, const platform::DirectoryLock& lock,
                 const platform::Directory& project, const platform::Directory& headerDirectory) {
  // The commit is read first, so that a repository that can't be read changes
  // nothing, and under the lock, so that the header holds the commit of the
  // same run as its numbers.
  const std::optional<SourceCommit> commit =
      ReadRequestedCommit(request, project.GetPath(), headerDirectory.GetPath());
  EnsureVersionRecord(project, request.application);
  // A run whose lock file was removed meanwhile shares the temporary files'
  // names with the run that locked its successor, so it makes none.
  if (!lock.IsStillNamed()) return false;
  if (request.keepBuild) return SetVersionsOnly(request, lock, project, headerDirectory);
  CzzFile header = OpenVersionHeader(headerDirectory, request.headerName);
  const VersionRecord record = ReadVersionRecord(project, request.application);
  VersionNumbers numbers = SetRequestedVersions(request, record.numbers);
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
  WriteVersionHeader(header, numbers, commit);
  if (!lock.IsStillNamed()) return false;
  CzzFile replacement = FinishVersionRecord(project, request.application, numbers, record.encoding);
  // Checked as late as can be, once the record is on the disk: a run that came
  // in at a new lock file may have read the record meanwhile.
  if (!lock.IsStillNamed()) return false;
  replacement.Commit();
  header.Commit();
  PrintResult(request, numbers, VersionHeaderPath(headerDirectory.GetPath(), request.headerName),
              commit);
  return true;
}

// Where the record and the header lead.
struct Targets {
  platform::LinkEnd record;
  platform::LinkEnd header;
};

// Raises 2053 where the record's name can't be looked at, rather than take the
// record for a missing one; a link into a missing directory is left to the
// steps that write the record to report.
Targets FollowTargets(const Request& request, const platform::Directory& project,
                      const platform::Directory& headerDirectory) {
  Targets targets{FollowLinksOrRaise(project, VersionRecordName(request.application)),
                  FollowLinksOrRaise(headerDirectory, request.headerName)};
  const platform::LinkEnd& record = targets.record;
  if (record.GetOutcome() == platform::LinkEnd::Outcome::kBroken &&
      !record.GetFailure().IsMissing()) {
    RaiseUnreadableRecord(request.project, request.application, "", record.GetFailure());
  }
  return targets;
}

// The directory that the run locks for where end leads. Where that is
// something the run refuses to write, such as a device or a FIFO, it is the
// directory of end's own name, so that nothing, not even a lock file, is made
// where the run writes nothing.
const platform::Directory& LockedDirectoryOf(const platform::LinkEnd& end,
                                             const platform::Directory& own) {
  if (&end.GetDirectory() != &own &&
      platform::ProbeFile(end.GetDirectory(), end.GetName()) == platform::FileState::kUnreadable) {
    return own;
  }
  return end.GetDirectory();
}

// Whether both lead into the run's own directories, which it locks first.
bool StaysInRunsDirectories(const Targets& targets, const platform::Directory& project,
                            const platform::Directory& headerDirectory) {
  for (const platform::Directory* directory :
       {&LockedDirectoryOf(targets.record, project),
        &LockedDirectoryOf(targets.header, headerDirectory)}) {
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
  RaiseProjectLockFailure(request, "the links of the record or the header kept leading elsewhere",
                          "");
}

// How often a run starts again where a lock file was removed or replaced
// while it held it.
const int kStampRounds = 100;

[[noreturn]] void RaiseRemovedLockFile(const Request& request) {
  RaiseProjectLockFailure(request, "it was removed or replaced each time it was locked", "");
}

// One run at a time reads, counts up and replaces the files of a project, so
// parallel builds neither lose nor repeat a build number. Projects that share a
// header directory take turns there as well, since their runs write the same
// temporary files. Returns where the record and the header lead, which holds
// the directories that lock holds, so it must outlive lock.
std::unique_ptr<Targets> LockRunsDirectories(const Request& request,
                                             const platform::Directory& project,
                                             const platform::Directory& headerDirectory,
                                             std::optional<platform::DirectoryLock>& lock) {
  lock.emplace(std::initializer_list<const platform::Directory*>{&project, &headerDirectory});
  if (!lock->IsHeld()) RaiseLockFailure(request, *lock->GetFailure());
  // The links are read under the lock: a file system that keeps what it looked
  // up (a FUSE mount) would otherwise hand the run a record that another run
  // has replaced meanwhile. A link that the run may not follow ends it here.
  auto targets = std::make_unique<Targets>(FollowTargets(request, project, headerDirectory));
  // A record or header that leads into another directory is written there,
  // where runs on other projects may write as well: that directory takes turns
  // too. Taking its lock while holding these could wait for a run that waits
  // for this one, so all are let go and taken again together, in the one order
  // that every run keeps, and the links are read again.
  std::unique_ptr<Targets> locked;
  for (int round = 1; !StaysInRunsDirectories(*targets, project, headerDirectory); ++round) {
    if (round > kLockRounds) RaiseChangingLinks(request);
    lock.reset();
    locked = std::move(targets);
    lock.emplace(std::initializer_list<const platform::Directory*>{
        &project, &headerDirectory, &LockedDirectoryOf(locked->record, project),
        &LockedDirectoryOf(locked->header, headerDirectory)});
    if (!lock->IsHeld()) {
      RaiseLockFailure(request, *lock->GetFailure(),
                       LockedDirectoryOf(locked->record, project).GetPath());
    }
    targets = std::make_unique<Targets>(FollowTargets(request, project, headerDirectory));
    if (LeadTheSameWay(*targets, *locked)) break;
  }
  return locked ? std::move(locked) : std::move(targets);
}

void Stamp(const Request& request) {
  // Every file of the run is found in the directories opened here, the ones
  // that are locked, even if a path is switched to another meanwhile. Both are
  // opened before either is locked, so that a missing header directory leaves
  // the project as it was.
  const platform::Directory project(request.project);
  if (!project.IsOpen()) {
    RaiseUnwritableHeader(request.project, request.headerName, project.GetFailure());
  }
  std::optional<platform::Directory> elsewhere;
  if (request.headerDirectory) {
    elsewhere.emplace(*request.headerDirectory);
    if (!elsewhere->IsOpen()) {
      RaiseUnwritableHeader(*request.headerDirectory, request.headerName, elsewhere->GetFailure());
    }
  }
  const platform::Directory& headerDirectory = elsewhere ? *elsewhere : project;
  for (int round = 1;; ++round) {
    std::optional<platform::DirectoryLock> lock;
    const std::unique_ptr<Targets> targets =
        LockRunsDirectories(request, project, headerDirectory, lock);
    if (StampLocked(request, *lock, project, headerDirectory)) return;
    if (round == kStampRounds) RaiseRemovedLockFile(request);
  }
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
  std::fprintf(out, "%s\n%s", message.c_str(), kUsage);
}

// Runs the command and prints its failure. The banner comes with the result or
// the failure, so that a quiet run that succeeds prints nothing at all.
Outcome RunAndReport(int argc, const char* const* argv) {
  std::FILE* const failures = AsksForJson(argc, argv) ? stderr : stdout;
  try {
    Run(argc, argv);
    return {0, ""};
  } catch (const CzzException& error) {
    PrintFailure(failures, error.GetMessage());
    return {error.GetCode(), error.GetReason()};
  } catch (...) {
    PrintFailure(failures, zzDescribeUnexpected(std::current_exception()));
    return {kUnexpectedError, ""};
  }
}

// A result that never reached its reader, on a full disk or a closed output,
// fails the run, which stderr then explains: a build script must not take a
// version that was never printed. A run that failed already keeps its status.
int CheckOutput(int status) {
  const bool flushed = std::fflush(stdout) == 0;
  const int reason = errno;
  if (flushed && std::ferror(stdout) == 0) return status;
  std::fprintf(stderr, "Couldn't write the output: %s\n", std::strerror(reason));
  return status == 0 ? kOutputError : status;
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
