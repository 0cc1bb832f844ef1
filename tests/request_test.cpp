#include "tool/request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "zz/zz_failures.h"

namespace {

const std::string kBadBuild = "Argument -b takes a build number from 0 to 2147483647";
const std::string kBadFileVersion =
    "Argument --file-version takes a version major.minor.revision of three numbers from 0 to "
    "2147483647";
const std::string kBadProductVersion =
    "Argument --product-version takes a version major.minor.revision of three numbers from 0 to "
    "2147483647";
const std::string kOwnFile = "Argument --header can't name a file of kestrova's own, ";
// No test sets it, so -e finds it unset.
const std::string kUnsetVariable = "KESTROVA_REQUEST_TEST_UNSET";

std::string DescribeVersion(const VersionBase& version) {
  return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
         std::to_string(version.revision);
}

// The request as the options that would ask for it, in one order, so that a
// row states all of a request in one line.
std::string Describe(const Request& request) {
  switch (request.task) {
    case Request::Task::kHelp:
      return "help";
    case Request::Task::kVersion:
      return "version";
    case Request::Task::kWhat: {
      std::string text = request.json ? "what --json" : "what";
      for (const CzzString& file : request.files) text += " " + file;
      return text;
    }
    case Request::Task::kShow:
    case Request::Task::kStamp:
      break;
  }
  std::string text = request.task == Request::Task::kShow ? "show" : "stamp";
  text += " -a " + request.application + " -p " + request.project;
  if (request.headerDirectory) text += " -o " + *request.headerDirectory;
  if (request.headerName != "kestrova.h") text += " --header " + request.headerName;
  if (request.build) text += " -b " + std::to_string(*request.build);
  if (request.fileVersion) text += " --file-version " + DescribeVersion(*request.fileVersion);
  if (request.productVersion) {
    text += " --product-version " + DescribeVersion(*request.productVersion);
  }
  if (request.keepBuild) text += " --keep-build";
  if (request.commit) text += " -g (" + std::to_string(request.gitSeconds) + " s)";
  if (request.mark) text += " --mark";
  if (request.quiet) text += " -q";
  if (request.json) text += " --json";
  return text;
}

// What reading the command line gives: the request, or the failure's message.
std::string Read(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv = {"kestrova"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  try {
    return Describe(ReadRequest(static_cast<int>(argv.size()), argv.data()));
  } catch (const CzzException& error) {
    EXPECT_EQ(error.GetCode(), failures::kArgument) << error.GetMessage();
    return "fails: " + error.GetMessage();
  }
}

// A run of Foo in proj with the given options after the two it needs.
std::vector<std::string> FooInProj(const std::vector<std::string>& options) {
  std::vector<std::string> arguments = {"-a", "Foo", "-p", "proj"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  return arguments;
}

struct RequestCase {
  std::vector<std::string> arguments;
  std::string expected;
};

void ExpectReadings(const std::vector<RequestCase>& cases) {
  for (const RequestCase& c : cases) {
    std::string shown;
    for (const std::string& argument : c.arguments) shown += " [" + argument + "]";
    EXPECT_EQ(Read(c.arguments), c.expected) << "kestrova" << shown;
  }
}

TEST(RequestTest, ReadsEveryOptionOfARun) {
  ExpectReadings({
      {{"-a", "Foo", "-p", "proj"}, "stamp -a Foo -p proj"},
      {{"-p", "proj", "-a", "Foo"}, "stamp -a Foo -p proj"},
      {{"-q", "-a", "Foo", "-p", "proj"}, "stamp -a Foo -p proj -q"},
      {{"-a", "Foo", "-p", "proj", "-b", "41"}, "stamp -a Foo -p proj -b 41"},
      {{"-b", "0", "-a", "Foo", "-p", "proj"}, "stamp -a Foo -p proj -b 0"},
      {{"-a", "Foo", "-p", "proj", "-b", "0042"}, "stamp -a Foo -p proj -b 42"},
      {{"-a", "Foo", "-p", "proj", "-b", "2147483647"}, "stamp -a Foo -p proj -b 2147483647"},
      {{"-a", "Foo", "-n", "-p", "proj"}, "show -a Foo -p proj"},
      {{"-n", "-q", "-a", "Foo", "-p", "proj", "-o", "inc"}, "show -a Foo -p proj -o inc -q"},
      {{"-a", "Foo", "-p", "proj", "-o", "inc", "--header", "foo.h"},
       "stamp -a Foo -p proj -o inc --header foo.h"},
      {{"-a", "Foo", "-p", "proj", "-g", "--json"}, "stamp -a Foo -p proj -g (10 s) --json"},
      {{"--mark", "-a", "Foo", "-p", "proj", "-g"}, "stamp -a Foo -p proj -g (10 s) --mark"},
      {{"-a", "Foo", "-p", "proj", "--file-version", "3.10.12345", "--product-version", "0.0.0",
        "-b", "1"},
       "stamp -a Foo -p proj -b 1 --file-version 3.10.12345 --product-version 0.0.0"},
      {{"-a", "Foo", "-p", "proj", "--product-version", "2147483647.0.0042"},
       "stamp -a Foo -p proj --product-version 2147483647.0.42"},
      {{"-a", "Foo", "-p", "proj", "--keep-build", "--file-version", "1.8.0", "-q"},
       "stamp -a Foo -p proj --file-version 1.8.0 --keep-build -q"},
      // An unset variable counts up, as on a developer's machine.
      {{"-a", "Foo", "-p", "proj", "-e", kUnsetVariable}, "stamp -a Foo -p proj"},
      // A repeated option keeps its last value.
      {{"-a", "Bar", "-a", "Foo", "-p", "proj", "-b", "3", "-b", "8", "-q", "-q"},
       "stamp -a Foo -p proj -b 8 -q"},
      {{"--file-version", "1.0.0", "--file-version", "4.5.6", "-a", "Foo", "-p", "proj"},
       "stamp -a Foo -p proj --file-version 4.5.6"},
  });
}

// Sets KESTROVA_GIT_TIMEOUT, or unsets it where value is null.
void SetGitBound(const char* value) {
#ifdef _WIN32
  _putenv_s("KESTROVA_GIT_TIMEOUT", value != nullptr ? value : "");
#else
  if (value != nullptr) {
    setenv("KESTROVA_GIT_TIMEOUT", value, 1);
  } else {
    unsetenv("KESTROVA_GIT_TIMEOUT");
  }
#endif
}

// KESTROVA_GIT_TIMEOUT is read with -g alone, before anything is opened, and
// its bound counts from then.
TEST(RequestTest, TheBoundOfGitIsReadWithMinusG) {
  const std::string kNoBound =
      "fails: Environment variable KESTROVA_GIT_TIMEOUT takes a number of seconds from 1 to 86400";
  SetGitBound("abc");
  ExpectReadings({
      {FooInProj({}), "stamp -a Foo -p proj"},
      {FooInProj({"-g"}), kNoBound},
      {FooInProj({"-n", "-g"}), kNoBound},
  });
  SetGitBound("7");
  ExpectReadings({{FooInProj({"-g"}), "stamp -a Foo -p proj -g (7 s)"}});
  const std::vector<const char*> argv = {"kestrova", "-a", "Foo", "-p", "proj", "-g"};
  const auto before = std::chrono::steady_clock::now();
  const Request request = ReadRequest(static_cast<int>(argv.size()), argv.data());
  const auto after = std::chrono::steady_clock::now();
  EXPECT_GE(request.gitDeadline, before + std::chrono::seconds(7));
  EXPECT_LE(request.gitDeadline, after + std::chrono::seconds(7));
  SetGitBound(nullptr);
  ExpectReadings({{FooInProj({"-g"}), "stamp -a Foo -p proj -g (10 s)"}});
}

TEST(RequestTest, HelpAndVersionGoBeforeEverythingElse) {
  ExpectReadings({
      {{"-h"}, "help"},
      {{"--help"}, "help"},
      {{"-a", "Foo", "-p", "proj", "-h"}, "help"},
      {{"-x", "--help", "-b", "abc"}, "help"},
      {{"--version"}, "version"},
      {{"--version", "2.1.0"}, "version"},
      {{"-h", "--version"}, "help"},
  });
}

// --what takes files, in their order, and --json; an entry that looks like an
// option is refused rather than read as a file.
TEST(RequestTest, WhatReadsFilesOnly) {
  ExpectReadings({
      {{"--what", "a.out"}, "what a.out"},
      {{"--what", "b", "a", "./-x", "b"}, "what b a ./-x b"},
      {{"lib.so", "--json", "--what"}, "what --json lib.so"},
      {{"--what", "-a", "Foo", "-p", "proj"}, "fails: Unknown argument -a"},
      {{"--what", "a.out", "-q"}, "fails: Unknown argument -q"},
      {{"--what", "a.out", ""}, "fails: Unknown argument \"\""},
      {{"--what"}, "fails: Argument --what takes at least one file"},
      {{"--what", "--json"}, "fails: Argument --what takes at least one file"},
      {{"--what", "a.out", "--help"}, "help"},
  });
}

TEST(RequestTest, AMissingArgumentIsNamed) {
  ExpectReadings({
      {{}, "fails: Missing arguments, at least 2 arguments required"},
      {{"-a", "Foo"}, "fails: Argument -p is missing"},
      {{"-p", "proj"}, "fails: Argument -a is missing"},
      {{"word"}, "fails: Argument -a is missing"},
      {{"-A", "Foo", "-p", "proj"}, "fails: Argument -a is missing"},
      // A missing option goes before an unknown one.
      {{"-x", "-p", "proj"}, "fails: Argument -a is missing"},
      {{"-a", "Foo", "-B", "5"}, "fails: Argument -p is missing"},
  });
}

TEST(RequestTest, AnApplicationNameThatIsNoFileNameIsRefused) {
  ExpectReadings({
      {{"-a", "", "-p", "proj"}, "fails: Argument -a can't be empty"},
      {{"-a", "-p", "proj"}, "fails: Argument -a can't be empty"},
      {{"-a", "../x", "-p", "proj"}, "fails: Argument -a can't hold a path separator"},
      {{"-a", "sub\\x", "-p", "proj"}, "fails: Argument -a can't hold a path separator"},
      {{"-a", "Foo\nBar", "-p", "proj"}, "fails: Argument -a can't hold a line break"},
      {{"-a", "Foo\r", "-p", "proj"}, "fails: Argument -a can't hold a line break"},
  });
}

TEST(RequestTest, AnythingButAKnownOptionAndItsValueIsNamed) {
  std::vector<RequestCase> cases;
  for (const auto& [extra, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"-B", "500"}, "Unknown argument -B"},
           {{"-b417"}, "Unknown argument -b417"},
           {{"--build", "417"}, "Unknown argument --build"},
           {{"-0", "inc"}, "Unknown argument -0"},
           {{"-n", "-q", "-nq"}, "Unknown argument -nq"},
           {{"-help"}, "Unknown argument -help"},
           {{"-version"}, "Unknown argument -version"},
           {{"-"}, "Unknown argument -"},
           {{"--"}, "Unknown argument --"},
           {{"stray"}, "Unknown argument stray"},
           {{""}, "Unknown argument \"\""},
           {{"-b", "5", "6"}, "Unknown argument 6"},
           {{"-q", "word"}, "Unknown argument word"},
           {{"first", "-1", "second"}, "Unknown argument first"},
           {{"--file-version", "-x"}, "Unknown argument -x"},
           {{"stray", "--file-version", "-1.0.0"}, "Unknown argument stray"},
           {{"--file-versions", "2.1.0"}, "Unknown argument --file-versions"},
           {{"--mark", "yes"}, "Unknown argument yes"},
           {{"-o", "inc", "-o"}, "Argument -o can't be empty"},
           {{"-o", ""}, "Argument -o can't be empty"},
           {{"-p"}, "Argument -p can't be empty"},
           {{"-q", "-p", "", "-n"}, "Argument -p can't be empty"},
       }) {
    cases.push_back({FooInProj(extra), "fails: " + message});
  }
  ExpectReadings(cases);
}

TEST(RequestTest, ANumberOrVersionThatIsNoneIsRefusedWhereverItStands) {
  std::vector<RequestCase> cases;
  for (const char* build : {"abc", "-1", "-0", "2147483648", "99999999999999999999", "", "+5", " 5",
                            "5 ", "0x10", "1e3"}) {
    cases.push_back({FooInProj({"-b", build}), "fails: " + kBadBuild});
  }
  cases.push_back({FooInProj({"-b"}), "fails: " + kBadBuild});
  for (const char* version :
       {"2.1", "2.1.0.0", "2", "", ".1.0", "2..0", "2.1.", "a.b.c", "2.1.-0", " 2.1.0", "2.1.0 ",
        "2147483648.0.0", "2.1,0", "v2.1.0", "2.+1.0", "-1.0.0", "-2", "-1.0.0.0"}) {
    cases.push_back({FooInProj({"--file-version", version}), "fails: " + kBadFileVersion});
  }
  cases.push_back({{"-q", "--product-version", "-1.0.0", "-n", "-a", "Foo", "-p", "proj"},
                   "fails: " + kBadProductVersion});
  cases.push_back({FooInProj({"--product-version"}), "fails: " + kBadProductVersion});
  cases.push_back(
      {FooInProj({"--file-version", "2.1.0", "-b", "2147483648"}), "fails: " + kBadBuild});
  ExpectReadings(cases);
}

TEST(RequestTest, OptionsThatAskForOppositeRunsAreNotCombined) {
  ExpectReadings({
      {FooInProj({"-n", "-b", "5"}), "fails: Arguments -b and -n can't be combined"},
      {FooInProj({"-b", "5", "-e", kUnsetVariable}),
       "fails: Arguments -b and -e can't be combined"},
      {FooInProj({"-n", "-e", kUnsetVariable}), "fails: Arguments -e and -n can't be combined"},
      {FooInProj({"-n", "--file-version", "2.1.0"}),
       "fails: Arguments --file-version and -n can't be combined"},
      {FooInProj({"--product-version", "2.1.0", "-n"}),
       "fails: Arguments --product-version and -n can't be combined"},
      {FooInProj({"--keep-build", "-b", "5"}),
       "fails: Arguments -b and --keep-build can't be combined"},
      {FooInProj({"--keep-build", "-e", kUnsetVariable}),
       "fails: Arguments -e and --keep-build can't be combined"},
      {FooInProj({"--keep-build", "-g"}), "fails: Arguments -g and --keep-build can't be combined"},
      {FooInProj({"-n", "--keep-build"}), "fails: Arguments -n and --keep-build can't be combined"},
      {FooInProj({"-n", "--mark"}), "fails: Arguments --mark and -n can't be combined"},
      {FooInProj({"--keep-build", "--mark"}),
       "fails: Arguments --mark and --keep-build can't be combined"},
  });
}

TEST(RequestTest, AVariableNameOfMinusEMustNameOne) {
  ExpectReadings({
      {FooInProj({"-e", ""}), "fails: Argument -e takes the name of an environment variable"},
      {FooInProj({"-e", "A=B"}), "fails: Argument -e can't hold an equals sign"},
  });
}

TEST(RequestTest, AHeaderNameIsAFileNameOfTheProjectsOwn) {
  std::vector<RequestCase> cases;
  for (const auto& [name, message] : std::vector<std::pair<std::string, std::string>>{
           {"", "Argument --header takes a file name"},
           {"..", "Argument --header takes a file name"},
           {".", "Argument --header takes a file name"},
           {"include/kestrova.h",
            "Argument --header takes a file name, without a path separator or a line break"},
           {"a\\b.h",
            "Argument --header takes a file name, without a path separator or a line break"},
           {"a\nb.h",
            "Argument --header takes a file name, without a path separator or a line break"},
           {"Foo.kestrova", kOwnFile + "Foo.kestrova"},
           {"Other.KESTROVA", kOwnFile + "Other.KESTROVA"},
           {"Kestrova.Lock", kOwnFile + "Kestrova.Lock"},
           {".kestrova-header.tmp", kOwnFile + ".kestrova-header.tmp"},
       }) {
    cases.push_back({FooInProj({"--header", name}), "fails: " + message});
  }
  ExpectReadings(cases);
}

}  // namespace
