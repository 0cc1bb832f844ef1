#include "request.h"

#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "../platform/directory_lock.h"
#include "../zz/zz_arguments.h"
#include "../zz/zz_failures.h"
#include "source_commit.h"

namespace {

const char kUnit[] = "request";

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
    {"-mark", false},
};

void CheckApplicationName(const CzzString& application) {
  // The name is a file name in the project directory and the record's section:
  // an empty one would be a hidden file whose section Windows never finds, a
  // separator would reach outside the directory and its lock, and a line break
  // would end the section line so that the name never reads back.
  if (application.empty()) throw failures::EmptyArgument({kUnit, __LINE__}, "-a");
  if (application.find_first_of("/\\") != CzzString::npos) {
    throw failures::ApplicationWithSeparator({kUnit, __LINE__});
  }
  if (application.find_first_of("\r\n") != CzzString::npos) {
    throw failures::ApplicationWithLineBreak({kUnit, __LINE__});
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

// Raises kArgument, naming option, for anything but a number.
std::int32_t ParseBuildNumber(const CzzString& text, const CzzString& option) {
  const std::optional<std::int32_t> number = ParseNumber(text);
  if (!number) throw failures::NoBuildNumber({kUnit, __LINE__}, option);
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
    throw failures::NoVersionBase({kUnit, __LINE__}, option);
  }
  return {*major, *minor, *revision};
}

// The build number in the environment variable that -e names, read when the
// run runs, so that a build system passes the variable's name once and every
// build gets the number of its own CI job. An unset or empty variable, as on a
// developer's machine, counts up.
std::optional<std::int32_t> ReadBuildNumberVariable(const CzzString& variable) {
  if (variable.empty()) {
    throw failures::NoVariableName({kUnit, __LINE__});
  }
  // The environment holds "name=value" entries, so a name with '=' would look
  // up another variable, or none, in silence.
  if (variable.find('=') != CzzString::npos) {
    throw failures::VariableNameWithEquals({kUnit, __LINE__});
  }
  const char* const value = std::getenv(variable.c_str());
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  const std::optional<std::int32_t> number = ParseNumber(value);
  if (!number) {
    throw failures::NoBuildNumberInVariable({kUnit, __LINE__}, variable, value);
  }
  return number;
}

const KnownOption* FindKnownOption(const CzzString& name) {
  for (const KnownOption& option : kKnownOptions) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

// A negative number reads as an option of its own, so an option that takes a
// number is left without its value; that value, not an unknown option, is
// what the message names.
void CheckNegativeValue(const CzzString& option, const CzzString& value) {
  if (value.size() < 2 || value[1] < '0' || value[1] > '9') return;
  if (option == "-b") ParseBuildNumber(value, "-b");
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
    if (option == nullptr) throw failures::UnknownArgument({kUnit, __LINE__}, reading.entry);
    if (!option->takesValue && reading.value) {
      throw failures::UnknownArgument({kUnit, __LINE__}, *reading.value);
    }
    if (option->takesValue && !reading.value && i + 1 < readings.size()) {
      CheckNegativeValue(reading.entry, readings[i + 1].entry);
    }
  }
}

// The name is a file name in the header directory, as the application's is in
// the project directory.
void CheckHeaderName(const CzzString& name) {
  if (name.empty() || name == "." || name == "..") {
    throw failures::NoHeaderName({kUnit, __LINE__});
  }
  if (name.find_first_of("/\\\r\n") != CzzString::npos) {
    throw failures::HeaderNameWithSeparator({kUnit, __LINE__});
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
    throw failures::HeaderNameOfOwnFile({kUnit, __LINE__}, name);
  }
}

// An empty directory, also that of an option given without a value, would be
// joined into a path at the file system's root.
void CheckDirectoryIsGiven(const char* option, const CzzString& directory) {
  if (directory.empty()) {
    throw failures::EmptyArgument({kUnit, __LINE__}, option);
  }
}

std::optional<VersionBase> ReadVersionBase(const CzzArguments& arguments, const Request& request,
                                           const char* name) {
  if (!arguments.HasArgument(name)) return std::nullopt;
  const CzzString option = zzFormat("-%s", name);
  if (request.task == Request::Task::kShow) {
    throw failures::CombinedArguments({kUnit, __LINE__}, option, "-n");
  }
  return ParseVersionBase(option.c_str(), arguments.GetArgument(name));
}

// A run that stamps no build sets no build number, writes no header for a
// commit and has nothing to show beside the versions it sets.
void CheckKeepBuildAlone(const CzzArguments& arguments) {
  if (!arguments.HasArgument("-keep-build")) return;
  for (const char* option : {"b", "e", "g", "n", "-mark"}) {
    if (arguments.HasArgument(option)) {
      throw failures::CombinedArguments({kUnit, __LINE__}, zzFormat("-%s", option), "--keep-build");
    }
  }
}

Request ReadStampRequest(const CzzArguments& arguments) {
  Request request;
  request.application = arguments.GetArgument("a");
  request.project = arguments.GetArgument("p");
  CheckApplicationName(request.application);
  if (arguments.HasArgument("o")) request.headerDirectory = arguments.GetArgument("o");
  if (arguments.HasArgument("b")) {
    request.build = ParseBuildNumber(arguments.GetArgument("b"), "-b");
  }
  if (arguments.HasArgument("n")) request.task = Request::Task::kShow;
  request.quiet = arguments.HasArgument("q");
  request.json = arguments.HasArgument("-json");
  request.commit = arguments.HasArgument("g");
  request.mark = arguments.HasArgument("-mark");
  if (request.task == Request::Task::kShow && request.build) {
    throw failures::CombinedArguments({kUnit, __LINE__}, "-b", "-n");
  }
  // -n writes no header to hold the mark.
  if (request.task == Request::Task::kShow && request.mark) {
    throw failures::CombinedArguments({kUnit, __LINE__}, "--mark", "-n");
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
      throw failures::CombinedArguments({kUnit, __LINE__}, "-b", "-e");
    }
    if (request.task == Request::Task::kShow) {
      throw failures::CombinedArguments({kUnit, __LINE__}, "-e", "-n");
    }
    request.build = ReadBuildNumberVariable(arguments.GetArgument("e"));
  }
  request.fileVersion = ReadVersionBase(arguments, request, "-file-version");
  request.productVersion = ReadVersionBase(arguments, request, "-product-version");
  if (request.commit) {
    request.gitSeconds = ReadGitSeconds();
    request.gitDeadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(request.gitSeconds);
  }
  return request;
}

// --what reads files only: the one option it takes beside them is --json,
// and any other entry that looks like an option is refused rather than read
// as a file, as a mistyped option would be; ./-x names a file -x.
Request ReadWhatRequest(int argc, const char* const* argv) {
  Request request;
  request.task = Request::Task::kWhat;
  for (int i = 1; i < argc; ++i) {
    const CzzString entry = argv[i];
    if (entry == "--what") continue;
    if (entry == "--json") {
      request.json = true;
    } else if (entry.empty() || entry[0] == '-') {
      throw failures::UnknownArgument({kUnit, __LINE__}, entry);
    } else {
      request.files.push_back(entry);
    }
  }
  if (request.files.empty()) throw failures::NoFileToRead({kUnit, __LINE__});
  return request;
}

bool AsksForWhat(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (CzzString(argv[i]) == "--what") return true;
  }
  return false;
}

}  // namespace

Request ReadRequest(int argc, const char* const* argv) {
  const CzzArguments arguments(argc, argv, '-', 2);
  Request request;
  if (arguments.HasArgument("h") || arguments.HasArgument("-help")) {
    request.task = Request::Task::kHelp;
  } else if (arguments.HasArgument("-version")) {
    request.task = Request::Task::kVersion;
  } else if (AsksForWhat(argc, argv)) {
    request = ReadWhatRequest(argc, argv);
  } else {
    request = ReadStampRequest(arguments);
  }
  return request;
}
