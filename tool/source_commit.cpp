#include "source_commit.h"

#include <cstddef>
#include <string>
#include <vector>

#include "../platform/child_process.h"
#include "../zz/zz_exception.h"

namespace {

// git's exit status for a fatal error, which "not a git repository" is as well.
const int kFatal = 128;

// One run of git tells both: the header "# branch.oid" names the commit, or
// "(initial)" before the first one, and every other line is a tracked file
// that differs. Without optional locks git leaves the index as it is, so that
// reading the commit never stands in the way of the user's own git commands.
// Untracked files and the distance to an upstream branch play no part, and
// git would spend most of its time on either. The project directory's records
// and header are left out: runs rewrite them, so a committed record would
// otherwise mark every build after the first as modified.
std::vector<std::string> StatusCommand(const CzzString& projectPath) {
  return {"git",
          "--no-optional-locks",
          "-C",
          projectPath,
          "status",
          "--porcelain=v2",
          "--branch",
          "--untracked-files=no",
          "--no-ahead-behind",
          "--",
          ":(exclude,glob)*.kestrova",
          ":(exclude,literal)kestrova.h"};
}

// git's messages in the words that are looked for below, whatever the user's language.
const std::vector<std::string> kUntranslated = {"LC_ALL=C"};

[[noreturn]] void RaiseUnreadableRepository(const CzzString& projectPath, const CzzString& reason) {
  throw CzzException(
      __LINE__, "kestrova", kRepositoryError,
      zzFormat("Couldn't read the source commit of %s: %s", projectPath.c_str(), reason.c_str()));
}

// The first line of git's message, without its "fatal: " or "error: ".
CzzString FirstLineOf(const std::string& errors) {
  CzzString line = errors.substr(0, errors.find_first_of("\r\n"));
  for (const char* prefix : {"fatal: ", "error: "}) {
    if (line.compare(0, std::char_traits<char>::length(prefix), prefix) == 0) {
      return line.substr(std::char_traits<char>::length(prefix));
    }
  }
  return line;
}

bool IsCommitId(const std::string& text) {
  // SHA-1 ids have 40 digits, SHA-256 ids 64.
  return (text.size() == 40 || text.size() == 64) &&
         text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

SourceCommit ParseStatus(const CzzString& projectPath, const std::string& status) {
  const std::string kCommitHeader = "# branch.oid ";
  SourceCommit commit;
  bool named = false;
  std::size_t start = 0;
  while (start < status.size()) {
    const std::size_t end = status.find('\n', start);
    std::string line = status.substr(start, end - start);
    start = end == std::string::npos ? status.size() : end + 1;
    // git for Windows may end its lines with "\r\n".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, kCommitHeader.size(), kCommitHeader) == 0) {
      commit.id = line.substr(kCommitHeader.size());
      named = true;
    } else if (!line.empty() && line[0] != '#') {
      commit.dirty = true;
    }
  }
  // Changes before the first commit are no changes to a commit.
  if (named && commit.id == "(initial)") return SourceCommit();
  if (!named || !IsCommitId(commit.id)) {
    RaiseUnreadableRepository(projectPath, "git named no commit");
  }
  return commit;
}

}  // namespace

SourceCommit ReadSourceCommit(const CzzString& projectPath) {
  using Outcome = platform::ChildProcessResult::Outcome;
  const platform::ChildProcessResult git =
      platform::RunChildProcess(StatusCommand(projectPath), kUntranslated);
  if (git.outcome == Outcome::kNotFound) return SourceCommit();
  if (git.outcome == Outcome::kFailed) {
    RaiseUnreadableRepository(projectPath, "couldn't run git: " + git.failure);
  }
  if (git.exitStatus == kFatal && git.errors.find("not a git repository") != std::string::npos) {
    return SourceCommit();
  }
  if (git.exitStatus != 0) {
    const CzzString reason = FirstLineOf(git.errors);
    RaiseUnreadableRepository(
        projectPath, reason.empty() ? zzFormat("git ended with %d", git.exitStatus) : reason);
  }
  return ParseStatus(projectPath, git.output);
}
