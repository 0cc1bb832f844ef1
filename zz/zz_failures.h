// The catalogue of failures: every way a run of kestrova can fail, with its exit status and the
// words of its message, which no other unit writes. Each function makes the CzzException that its
// raiser throws, with the system's words for a failed call as the exception's reason, but for the
// failures that end a run without one.

#ifndef KESTROVA_ZZ_FAILURES_H_
#define KESTROVA_ZZ_FAILURES_H_

#include <exception>
#include <string>

#include "../platform/system_error.h"
#include "zz_exception.h"
#include "zz_string.h"

namespace failures {

// The exit status of a run; a failure's is also its exception's code.
enum Status : int {
  kSuccess = 0,
  kArgument = 2050,
  kUnopenableFile = 2053,
  kNotOpen = 2054,
  kUnwritableFile = 2055,
  kUnlockable = 2056,
  kUnreadableRepository = 2057,
  kRefusedLink = 2058,
  kHeldFile = 2059,
  kUnwrittenOutput = 2060,
  kNoMarkFound = 2061,
  kUnreadFile = 2062,
  kDamagedFile = 2063,
  kUnwritableHeader = 4711,
  kBuildOverflow = 4712,
  kUnexpected = -1,
};

// A status and the words that its row of the README's table of exit codes
// starts with, so that a test holds the two together.
struct StatusMeaning {
  Status status;
  const char* meaning;
};
extern const StatusMeaning kStatusMeanings[16];

// The unit that raises a failure and its line there, which the exception keeps.
struct Site {
  const char* unit;
  int line;
};

// 2050: the command line, or an environment variable it names, asks for
// nothing that a run can do.
CzzException MissingArguments(Site site, int minimumCount);
CzzException MissingArgument(Site site, char prefix, const CzzString& name);
CzzException UnknownArgument(Site site, const CzzString& entry);
CzzException EmptyArgument(Site site, const CzzString& option);
CzzException CombinedArguments(Site site, const CzzString& first, const CzzString& second);
CzzException ApplicationWithSeparator(Site site);
CzzException ApplicationWithLineBreak(Site site);
CzzException NoBuildNumber(Site site, const CzzString& option);
CzzException NoVersionBase(Site site, const CzzString& option);
CzzException NoVariableName(Site site);
CzzException VariableNameWithEquals(Site site);
CzzException NoBuildNumberInVariable(Site site, const CzzString& variable, const CzzString& value);
CzzException NoHeaderName(Site site);
CzzException HeaderNameWithSeparator(Site site);
CzzException HeaderNameOfOwnFile(Site site, const CzzString& name);
CzzException NoGitSeconds(Site site, const CzzString& variable, int mostSeconds);
CzzException NoFileToRead(Site site);

// 2053: the file at path can't be opened in mode; the message ends with the
// system's words only where descriptors ran out.
CzzException UnopenableFile(Site site, const CzzString& path, const CzzString& mode,
                            const platform::SystemError& failure);
// 2053: the record at recordPath can't be read, because its text is no
// record's (problem, which the message ends with) or a system call failed.
CzzException UnreadableRecord(Site site, const CzzString& recordPath, const CzzString& problem,
                              const platform::SystemError& failure);
// 2053: the record at recordPath can't be written, for the failure of the
// system call that failed.
CzzException UnwritableRecord(Site site, const CzzString& recordPath,
                              const platform::SystemError& failure);

// 2054: a write to the file at path, which is not open.
CzzException NotOpen(Site site, const CzzString& path);

// 2055: the file at path can't be written or put in its place.
CzzException UnwritableFile(Site site, const CzzString& path, const platform::SystemError& failure);
// 2055: the disk had no room for a new file beside the file at path, the one
// write failure whose message gives the system's words as well.
CzzException NoRoomForFile(Site site, const CzzString& path, const platform::SystemError& failure);

// 2056: the lock file of the project at projectPath can't be locked, for the
// failure of the system call that failed, whose words the message ends with.
CzzException UnlockableProject(Site site, const CzzString& projectPath,
                               const platform::SystemError& failure);
// 2056: the links of the record or the header led elsewhere every time the
// locks were taken anew.
CzzException LinksKeptLeadingElsewhere(Site site, const CzzString& projectPath);
// 2056: the lock file of the directory at directoryPath was removed or
// replaced every time the run held it.
CzzException LockFileKeptVanishing(Site site, const CzzString& directoryPath);
// 2056: the lock file of the directory at directoryPath belongs to the user
// owner, neither the run's user nor the directory's owner nor in the group
// that may write the directory, so that it may not hold up the run.
CzzException ForeignLockFile(Site site, const CzzString& directoryPath, unsigned long owner);

// 2057: the git repository of the project at projectPath can't be read: git
// didn't finish within seconds, which variable sets; git couldn't be started,
// or waited for, for the failure of the call that failed; a signal ended git;
// git failed with exitStatus and the first line of its message, which may be
// empty; a filter that the repository defines can't be kept from running; or
// git named no commit.
CzzException GitTimedOut(Site site, const CzzString& projectPath, int seconds,
                         const CzzString& variable);
CzzException GitNotStarted(Site site, const CzzString& projectPath,
                           const platform::SystemError& failure);
CzzException GitEndedBySignal(Site site, const CzzString& projectPath, int signal);
CzzException GitFailed(Site site, const CzzString& projectPath, int exitStatus,
                       const CzzString& gitMessage);
CzzException UnstoppableFilter(Site site, const CzzString& projectPath, const CzzString& filter);
CzzException NoCommitNamed(Site site, const CzzString& projectPath);

// 2058: link belongs neither to the run's user nor to the owner of its target.
CzzException RefusedLink(Site site, const CzzString& link);

// 2059: another program held the file at path open for longer than the run
// waits to replace it.
CzzException HeldFile(Site site, const CzzString& path, const platform::SystemError& failure);

// 2060: the result never reached standard output, for the C library's reason
// for the write that failed. No exception ends the run there, so this gives
// only the line for stderr.
CzzString UnwrittenOutputMessage(const CzzString& reason);

// 2061: --what found neither a build mark nor a version resource in a file;
// the line that the file's entry shows, which ends no run.
CzzString NoMarkFoundLine();

// 2062: --what couldn't read the file at path: it can't be opened or read,
// for the system's reason, or is a directory or no regular file (kind).
CzzException UnreadFile(Site site, const CzzString& path, const platform::SystemError& failure);
CzzException UnreadFile(Site site, const CzzString& path, const CzzString& kind);

// 2063: the file at path is an ELF or PE file whose problem, a part cut short
// or a broken version resource, --what found while reading it.
CzzException DamagedFile(Site site, const CzzString& path, const CzzString& problem);

// 4711: the header name in the directory at directoryPath can't be written,
// whether the header, the directory or the directory's lock fails. The
// message gives the system's words only where descriptors ran out.
CzzException UnwritableHeader(Site site, const CzzString& directoryPath, const CzzString& name,
                              const platform::SystemError& failure);

// 4712: a build number of the record at recordPath can't be counted up.
CzzException BuildOverflow(Site site, const CzzString& recordPath);

// A failure that ends the run without an exception: its exit status and its
// message.
struct UnraisedFailure {
  Status status;
  CzzString message;
};

// -1: an exception not of the system's own, which has no code, so the message
// says what kind of failure it is and what it says of itself. It is caught
// where memory may have run out, so it makes no CzzException, which would add
// to the error trail.
UnraisedFailure Unexpected(const std::exception_ptr& error);

}  // namespace failures

#endif  // KESTROVA_ZZ_FAILURES_H_
