// The commit that a build's sources come from: the commit checked out in the
// git repository that holds the project directory, and whether its tracked
// files differ from it. git itself is asked, so a repository is found and read
// exactly as git finds and reads it.

#ifndef KESTROVA_TOOL_SOURCE_COMMIT_H_
#define KESTROVA_TOOL_SOURCE_COMMIT_H_

#include <chrono>
#include <vector>

#include "../zz/zz_string.h"

struct SourceCommit {
  // The full hexadecimal id; empty outside a repository, without git, or
  // before a repository's first commit.
  CzzString id;
  // Whether tracked files, staged or not, differ from the commit.
  bool dirty = false;

  CzzString ShortId() const { return id.substr(0, 12); }
};

// The seconds that git may take when KESTROVA_GIT_TIMEOUT doesn't say.
const int kDefaultGitSeconds = 10;

// The seconds that KESTROVA_GIT_TIMEOUT gives git, or the default where it is
// unset or empty. Raises kArgument where it holds no bound.
int ReadGitSeconds();

// Reads the commit of the repository that holds the directory at projectPath.
// The files at writtenFiles, which the run writes, count as no change. git runs
// no program that the repository's configuration or attributes name, fetches
// nothing, and is ended with all it started when it hasn't finished by the
// deadline, which lies seconds after the run's start: a run that waited for
// the lock that long starts no git.
// Raises kUnreadableRepository with git's reason when a repository is there
// but can't be read, or git didn't finish.
SourceCommit ReadSourceCommit(const CzzString& projectPath,
                              const std::vector<CzzString>& writtenFiles, int seconds,
                              std::chrono::steady_clock::time_point deadline);

#endif  // KESTROVA_TOOL_SOURCE_COMMIT_H_
