/*
 * Builds the CzzException objects the program raises, one function per failure kind, each choosing
 * a status and writing the message text. Every exception here is made by Make, which stores the
 * caller's Site as unit and line and the status as the exception's code. Argument errors share
 * kArgument, git failures share kUnreadableRepository through one helper, and lock failures share
 * one message shape. Where a system call failed, its words go into the reason, and only some kinds
 * also put them into the message. A few functions return plain text or an UnraisedFailure instead
 * of an exception.
 */
#include "zz_failures.h"

#include <new>
#include <stdexcept>

#include "../platform/directory_lock.h"

namespace failures {

namespace {

// reason defaults to empty for failures that have no system call behind them.
CzzException Make(Site site, Status status, const CzzString& message,
                  const CzzString& reason = "") {
  return CzzException(site.line, site.unit, status, message, reason);
}

// Every argument failure goes through here, so a script sees one status for all of them whatever
// the message.
CzzException Argument(Site site, const CzzString& message) {
  return Make(site, kArgument, message);
}

// The text in double quotes, with every byte that could end the message's
// line, pass for its quote or not show escaped as C writes it, so that the
// message shows exactly what the value holds, blanks included.
CzzString Quoted(const CzzString& text) {
  // For the text a"b followed by a tab, the result is "a\"b\x09" with its quotes. Every byte from
  // 0x7F up, such as each byte of a non-ASCII character, becomes its own \xNN.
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

// The system's words ended onto a message that names a file which can't be
// opened, only where descriptors ran out: any other reason goes to stderr, and
// the message keeps the words that scripts know.
CzzString WithShortage(CzzString message, const platform::SystemError& failure) {
  // Callers pass every failure here, and whether anything is added is left to DescribeShortage: an
  // empty answer leaves the message unchanged.
  const CzzString shortage = failure.DescribeShortage();
  if (!shortage.empty()) message += ": " + shortage;
  return message;
}

// Both join with '/' on every platform, as the messages always have.
CzzString HeaderMessage(const CzzString& directoryPath, const CzzString& name) {
  // For example, directory proj and name version.h give "Couldn't open file proj/version.h".
  return zzFormat("Couldn't open file %s/%s", directoryPath.c_str(), name.c_str());
}

// The mode, as C writes it ("r", "wt"), tells whether the file was to be read
// or written.
CzzString UnopenableFileMessage(const CzzString& path, const char* mode) {
  // For example: "Couldn't open file proj/app.kestrova (wt)".
  return zzFormat("Couldn't open file %s (%s)", path.c_str(), mode);
}

CzzString LockFileMessage(const CzzString& projectPath, const CzzString& why) {
  // Every lock failure names the lock file by DirectoryLock::kFileName under the project path and
  // ends with why, so only the why differs between them.
  return zzFormat("Couldn't lock file %s/%s: %s", projectPath.c_str(),
                  platform::DirectoryLock::kFileName, why.c_str());
}

CzzException UnreadableRepository(Site site, const CzzString& projectPath,
                                  const CzzString& reason) {
  // The git failures below pass their own reason here, so they share the status and the message
  // prefix. The reason ends up inside the message, and the exception's reason field stays empty.
  return Make(
      site, kUnreadableRepository,
      zzFormat("Couldn't read the source commit of %s: %s", projectPath.c_str(), reason.c_str()));
}

// Shared by NoBuildNumber and NoBuildNumberInVariable so that both state the same range: zero up
// to the largest signed 32-bit value.
const char kBuildNumberRange[] = "a build number from 0 to 2147483647";

}  // namespace

// One entry per status listed here, each with a short description of when it is raised.
const StatusMeaning kStatusMeanings[16] = {
    {kSuccess, "success"},
    {kArgument, "too few arguments"},
    {kUnopenableFile, "the record can't be read"},
    {kNotOpen, "a write to a file that is not open"},
    {kUnwritableFile, "writing the record or the header failed"},
    {kUnlockable, "the project directory can't be locked"},
    {kUnreadableRepository, "with `-g`, the project directory's git repository can't be read"},
    {kRefusedLink, "a symbolic link in the place of the record, the header or `kestrova.lock`"},
    {kHeldFile, "Windows: another program held the record or the header open"},
    {kUnwrittenOutput, "the result can't be written to standard output"},
    {kNoMarkFound, "`--what` found no build mark"},
    {kUnreadFile, "`--what` couldn't read a file"},
    {kDamagedFile, "`--what` found a damaged ELF or PE file"},
    {kUnwritableHeader, "the header can't be written"},
    {kBuildOverflow, "a build number is at 2147483647 and can't be counted up"},
    {kUnexpected, "an unexpected error"},
};

CzzException MissingArguments(Site site, int minimumCount) {
  return Argument(site,
                  zzFormat("Missing arguments, at least %d arguments required", minimumCount));
}

CzzException MissingArgument(Site site, char prefix, const CzzString& name) {
  // The prefix is put back before the name, so a missing option a with prefix '-' reads "Argument
  // -a is missing".
  return Argument(site, zzFormat("Argument %c%s is missing", prefix, name.c_str()));
}

CzzException UnknownArgument(Site site, const CzzString& entry) {
  // An empty entry would otherwise leave the message naming nothing.
  if (entry.empty()) return Argument(site, "Unknown argument \"\"");
  return Argument(site, zzFormat("Unknown argument %s", entry.c_str()));
}

CzzException EmptyArgument(Site site, const CzzString& option) {
  return Argument(site, zzFormat("Argument %s can't be empty", option.c_str()));
}

CzzException CombinedArguments(Site site, const CzzString& first, const CzzString& second) {
  return Argument(site,
                  zzFormat("Arguments %s and %s can't be combined", first.c_str(), second.c_str()));
}

CzzException ApplicationWithSeparator(Site site) {
  return Argument(site, "Argument -a can't hold a path separator");
}

CzzException ApplicationWithLineBreak(Site site) {
  return Argument(site, "Argument -a can't hold a line break");
}

CzzException NoBuildNumber(Site site, const CzzString& option) {
  return Argument(site, zzFormat("Argument %s takes %s", option.c_str(), kBuildNumberRange));
}

CzzException NoVersionBase(Site site, const CzzString& option) {
  return Argument(site, zzFormat("Argument %s takes a version major.minor.revision of three "
                                 "numbers from 0 to 2147483647",
                                 option.c_str()));
}

CzzException NoVariableName(Site site) {
  return Argument(site, "Argument -e takes the name of an environment variable");
}

CzzException VariableNameWithEquals(Site site) {
  return Argument(site, "Argument -e can't hold an equals sign");
}

CzzException NoBuildNumberInVariable(Site site, const CzzString& variable, const CzzString& value) {
  // The value is quoted so that an empty value, trailing blanks or control bytes show exactly; "12
  // " shows as "12 " inside its quotes.
  return Argument(site, zzFormat("Environment variable %s of -e takes %s, not %s", variable.c_str(),
                                 kBuildNumberRange, Quoted(value).c_str()));
}

CzzException NoHeaderName(Site site) {
  return Argument(site, "Argument --header takes a file name");
}

CzzException HeaderNameWithSeparator(Site site) {
  return Argument(site,
                  "Argument --header takes a file name, without a path separator or a line break");
}

CzzException HeaderNameOfOwnFile(Site site, const CzzString& name) {
  return Argument(
      site, zzFormat("Argument --header can't name a file of kestrova's own, %s", name.c_str()));
}

CzzException NoGitSeconds(Site site, const CzzString& variable, int mostSeconds) {
  return Argument(site, zzFormat("Environment variable %s takes a number of seconds from 1 to %d",
                                 variable.c_str(), mostSeconds));
}

CzzException NoFileToRead(Site site) {
  return Argument(site, "Argument --what takes at least one file");
}

CzzException UnopenableFile(Site site, const CzzString& path, const CzzString& mode,
                            const platform::SystemError& failure) {
  // The message may gain the shortage text, while the reason always carries DescribeFailure's
  // words, so a caller can show the two apart.
  return Make(site, kUnopenableFile,
              WithShortage(UnopenableFileMessage(path, mode.c_str()), failure),
              failure.DescribeFailure());
}

CzzException UnreadableRecord(Site site, const CzzString& recordPath, const CzzString& problem,
                              const platform::SystemError& failure) {
  // Mode "r" marks a read. problem, when given, comes before any shortage: "Couldn't open file
  // p/a.kestrova (r): problem: shortage".
  CzzString message = UnopenableFileMessage(recordPath, "r");
  if (!problem.empty()) message += ": " + problem;
  return Make(site, kUnopenableFile, WithShortage(message, failure), failure.DescribeFailure());
}

CzzException UnwritableRecord(Site site, const CzzString& recordPath,
                              const platform::SystemError& failure) {
  // Names the record with mode "wt" and, unlike the read case, adds no shortage to the message.
  return Make(site, kUnopenableFile, UnopenableFileMessage(recordPath, "wt"),
              failure.DescribeFailure());
}

CzzException NotOpen(Site site, const CzzString& path) {
  return Make(site, kNotOpen, zzFormat("File not opened %s", path.c_str()));
}

CzzException UnwritableFile(Site site, const CzzString& path,
                            const platform::SystemError& failure) {
  return Make(site, kUnwritableFile, zzFormat("Couldn't write file %s", path.c_str()),
              failure.DescribeFailure());
}

CzzException NoRoomForFile(Site site, const CzzString& path, const platform::SystemError& failure) {
  // Shares kUnwritableFile with UnwritableFile, but it writes Describe's words into the message as
  // well and uses Describe rather than DescribeFailure for the reason.
  return Make(site, kUnwritableFile,
              zzFormat("Couldn't write file %s: %s", path.c_str(), failure.Describe().c_str()),
              failure.Describe());
}

CzzException UnlockableProject(Site site, const CzzString& projectPath,
                               const platform::SystemError& failure) {
  const CzzString reason = failure.Describe();
  // The same description goes both into the message, after the lock file's path, and into the
  // reason field.
  return Make(site, kUnlockable, LockFileMessage(projectPath, reason), reason);
}

CzzException LinksKeptLeadingElsewhere(Site site, const CzzString& projectPath) {
  return Make(
      site, kUnlockable,
      LockFileMessage(projectPath, "the links of the record or the header kept leading elsewhere"));
}

CzzException ForeignLockFile(Site site, const CzzString& directoryPath, unsigned long owner) {
  // owner is printed as an unsigned number. This failure and the two around it leave the reason
  // empty.
  return Make(site, kUnlockable,
              LockFileMessage(directoryPath,
                              zzFormat("it belongs to user %lu, neither the user running kestrova "
                                       "nor the directory's owner, and isn't taken",
                                       owner)));
}

CzzException LockFileKeptVanishing(Site site, const CzzString& directoryPath) {
  return Make(site, kUnlockable,
              LockFileMessage(directoryPath, "it was removed or replaced each time it was locked"));
}

CzzException GitTimedOut(Site site, const CzzString& projectPath, int seconds,
                         const CzzString& variable) {
  return UnreadableRepository(
      site, projectPath, zzFormat("git didn't finish within %d s (%s)", seconds, variable.c_str()));
}

CzzException GitNotStarted(Site site, const CzzString& projectPath,
                           const platform::SystemError& failure) {
  return UnreadableRepository(site, projectPath, "couldn't run git: " + failure.Describe());
}

CzzException GitEndedBySignal(Site site, const CzzString& projectPath, int signal) {
  return UnreadableRepository(site, projectPath,
                              zzFormat("couldn't run git: ended by signal %d", signal));
}

CzzException GitFailed(Site site, const CzzString& projectPath, int exitStatus,
                       const CzzString& gitMessage) {
  // git's own message is used whenever it wrote one; only an empty one falls back to the exit
  // status, as in "git ended with 128".
  return UnreadableRepository(
      site, projectPath,
      gitMessage.empty() ? zzFormat("git ended with %d", exitStatus) : gitMessage);
}

CzzException UnstoppableFilter(Site site, const CzzString& projectPath, const CzzString& filter) {
  return UnreadableRepository(site, projectPath,
                              zzFormat("the filter %s can't be kept from running", filter.c_str()));
}

CzzException NoCommitNamed(Site site, const CzzString& projectPath) {
  return UnreadableRepository(site, projectPath, "git named no commit");
}

CzzException RefusedLink(Site site, const CzzString& link) {
  return Make(site, kRefusedLink,
              zzFormat("Couldn't follow link %s: it belongs neither to the user running "
                       "kestrova nor to the owner of what it leads to",
                       link.c_str()));
}

CzzException HeldFile(Site site, const CzzString& path, const platform::SystemError& failure) {
  // Describe's words go both into the message and into the reason.
  return Make(site, kHeldFile,
              zzFormat("Couldn't replace file %s, held open by another program: %s", path.c_str(),
                       failure.Describe().c_str()),
              failure.Describe());
}

// Returns text, not an exception, as NoMarkFoundLine does below.
CzzString UnwrittenOutputMessage(const CzzString& reason) {
  return zzFormat("Couldn't write the output: %s", reason.c_str());
}

CzzString NoMarkFoundLine() { return "(no build mark)"; }

CzzException UnreadFile(Site site, const CzzString& path, const platform::SystemError& failure) {
  // Two overloads share kUnreadFile. This one, for a failed system call, carries the reason and
  // may gain the shortage. The next takes a kind text such as "it is a directory" and leaves the
  // reason empty.
  return Make(site, kUnreadFile,
              WithShortage(zzFormat("Couldn't read file %s", path.c_str()), failure),
              failure.DescribeFailure());
}

CzzException UnreadFile(Site site, const CzzString& path, const CzzString& kind) {
  return Make(site, kUnreadFile, zzFormat("Couldn't read file %s: %s", path.c_str(), kind.c_str()));
}

CzzException DamagedFile(Site site, const CzzString& path, const CzzString& problem) {
  // problem is added after the path as given, with no quoting.
  return Make(site, kDamagedFile, zzFormat("Damaged file %s: %s", path.c_str(), problem.c_str()));
}

CzzException UnwritableHeader(Site site, const CzzString& directoryPath, const CzzString& name,
                              const platform::SystemError& failure) {
  // Directory and name are joined with '/' as in HeaderMessage, and the shortage may follow.
  return Make(site, kUnwritableHeader, WithShortage(HeaderMessage(directoryPath, name), failure),
              failure.DescribeFailure());
}

CzzException BuildOverflow(Site site, const CzzString& recordPath) {
  return Make(site, kBuildOverflow, zzFormat("Build number overflow in %s", recordPath.c_str()));
}

UnraisedFailure Unexpected(const std::exception_ptr& error) {
  // Rethrowing is how the type held by the exception_ptr is found. The catch order matters:
  // bad_alloc derives from std::exception and would otherwise be caught as the general case.
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc& outOfMemory) {
    return {kUnexpected, zzFormat("Out of memory: %s", outOfMemory.what())};
  } catch (const std::exception& other) {
    return {kUnexpected, zzFormat("Unexpected error: %s", other.what())};
  } catch (...) {
    // A thrown value that isn't a std::exception has no what() text, so the message is fixed.
    return {kUnexpected, "Unexpected error of an unknown kind"};
  }
}

}  // namespace failures
