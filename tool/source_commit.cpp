#include "source_commit.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../platform/child_process.h"
#include "../platform/directory.h"
#include "../zz/zz_failures.h"

namespace {

const char kUnit[] = "source_commit";

using Clock = std::chrono::steady_clock;

// git's exit status for a fatal error, which "not a git repository" is as well.
const int kFatal = 128;

const char kTimeLimitVariable[] = "KESTROVA_GIT_TIMEOUT";
const int kMostGitSeconds = 86400;

// Settings on git's command line outrank every configuration file, the
// repository's own too, so these hold whoever made the repository and whatever
// the global configuration trusts. Without them a repository could name a
// program that git runs while it reads the work tree (a file system monitor)
// or when it writes the index (a hook, which it now looks for where none can
// be). Without optional locks git leaves the index as it is, so that reading
// the commit never stands in the way of the user's own git commands. No pager
// runs, and git's messages come in the words that are looked for below,
// whatever the user's language.
const std::vector<std::string> kRunNothing = {"--no-pager", "--no-optional-locks",
                                              "-c",         "core.fsmonitor=false",
                                              "-c",         "core.hooksPath=/dev/null"};
// git fetches an object that a partial clone lacks from its promisor remote,
// and a fetch runs what the repository names: its upload-pack, an ssh command,
// an ext:: command or a remote helper. GIT_NO_LAZY_FETCH keeps git from
// fetching at all (git 2.39.4 and later); an empty GIT_ALLOW_PROTOCOL allows no
// transport, so an older git refuses the fetch before it runs anything. Both
// outrank every configuration file. git then reads the commit as far as it has
// it, or fails and says why.
const std::vector<std::string> kGitEnvironment = {"LC_ALL=C", "GIT_NO_LAZY_FETCH=1",
                                                  "GIT_ALLOW_PROTOCOL="};

// The first line of git's message, without its "fatal: ", "error: " or
// "warning: ".
CzzString FirstLineOf(const std::string& errors) {
  CzzString line = errors.substr(0, errors.find_first_of("\r\n"));
  for (const char* prefix : {"fatal: ", "error: ", "warning: "}) {
    if (line.compare(0, std::char_traits<char>::length(prefix), prefix) == 0) {
      return line.substr(std::char_traits<char>::length(prefix));
    }
  }
  return line;
}

// Whether git's environment names the repository or its work tree; then no
// repository there is a mistake, as it is to git, not a project outside one.
bool RepositoryIsNamed() {
  const std::initializer_list<const char*> names = {"GIT_DIR", "GIT_WORK_TREE"};
  return std::any_of(names.begin(), names.end(), [](const char* name) {
    const char* const value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
  });
}

// Runs one git command in the project directory, and returns what it printed;
// nothing where there is no git or no repository. An exit status other than 0
// and answering, or a git that hasn't finished by the deadline, raises kUnreadableRepository.
std::optional<std::string> AskGit(const CzzString& projectPath,
                                  const std::vector<std::string>& arguments, int answering,
                                  Clock::time_point deadline, int seconds) {
  using Outcome = platform::ChildProcessResult::Outcome;
  // A run that waited for the lock until the deadline had passed ends as
  // though git had run that long.
  if (Clock::now() >= deadline) {
    throw failures::GitTimedOut({kUnit, __LINE__}, projectPath, seconds, kTimeLimitVariable);
  }
  std::vector<std::string> command = {"git"};
  command.insert(command.end(), kRunNothing.begin(), kRunNothing.end());
  command.insert(command.end(), arguments.begin(), arguments.end());
  const platform::ChildProcessResult git = platform::RunChildProcess(
      command, kGitEnvironment, deadline, platform::OtherPrograms::kRefused);
  if (git.outcome == Outcome::kNotFound) return std::nullopt;
  if (git.outcome == Outcome::kTimedOut) {
    throw failures::GitTimedOut({kUnit, __LINE__}, projectPath, seconds, kTimeLimitVariable);
  }
  if (git.outcome == Outcome::kFailed) {
    throw failures::GitNotStarted({kUnit, __LINE__}, projectPath, git.failure);
  }
  if (git.outcome == Outcome::kSignaled) {
    throw failures::GitEndedBySignal({kUnit, __LINE__}, projectPath, git.signal);
  }
  // git found no repository where it says that it looked up to the root or
  // a boundary; "not a git repository: <path>" alone means that a .git file or
  // a worktree led to a directory that isn't one, which is a broken repository.
  if (git.exitStatus == kFatal &&
      git.errors.find("not a git repository (or any") != std::string::npos &&
      !RepositoryIsNamed()) {
    return std::nullopt;
  }
  if (git.exitStatus != 0 && git.exitStatus != answering) {
    throw failures::GitFailed({kUnit, __LINE__}, projectPath, git.exitStatus,
                              FirstLineOf(git.errors));
  }
  return git.output;
}

// The names of the filter drivers that the configuration defines, from the
// keys "filter.<name>.<setting>" that `git config -z --get-regexp` prints, each
// ended by a null and followed by its value on a line of its own.
std::set<std::string> FilterNames(const std::string& listing) {
  const std::string kSection = "filter.";
  std::set<std::string> names;
  std::size_t start = 0;
  while (start < listing.size()) {
    const std::size_t end = listing.find('\0', start);
    const std::string entry = listing.substr(start, end - start);
    start = end == std::string::npos ? listing.size() : end + 1;
    const std::string key = entry.substr(0, entry.find('\n'));
    const std::size_t setting = key.rfind('.');
    if (key.compare(0, kSection.size(), kSection) != 0 || setting <= kSection.size()) continue;
    names.insert(key.substr(kSection.size(), setting - kSection.size()));
  }
  return names;
}

// The settings that keep git from running any filter that the configuration
// defines: a driver without a command leaves a file as it is, so a file that
// a filter would change reads as changed rather than run the filter. Attributes
// can name a driver from any file of the work tree, but only the configuration
// can give it a program. The configuration may change between the listing and
// git status, which reads it again; what holds then is that git may start no
// program (OtherPrograms::kRefused), where the system has such a rule.
std::vector<std::string> FiltersOff(const CzzString& projectPath, const std::string& listing) {
  std::vector<std::string> settings;
  for (const std::string& name : FilterNames(listing)) {
    // git splits a setting at its first '=', so such a name can't be set.
    if (name.find('=') != std::string::npos) {
      throw failures::UnstoppableFilter({kUnit, __LINE__}, projectPath, name);
    }
    for (const char* setting : {"clean=", "smudge=", "process=", "required=false"}) {
      settings.insert(settings.end(), {"-c", "filter." + name + "." + setting});
    }
  }
  return settings;
}

std::vector<std::string> FilterListCommand(const CzzString& projectPath) {
  return {"-C", projectPath, "config", "-z", "--get-regexp", "^filter\\."};
}

// One run of git tells both: the header "# branch.oid" names the commit, or
// "(initial)" before the first one, and every other line is a tracked file
// that differs, named from the project directory. Untracked files and the
// distance to an upstream branch play no part, and git would spend most of its
// time on either. A submodule counts as changed where it holds another commit:
// changes in its files would take a git of its own in the submodule, which the
// settings here don't reach. The project directory's records and header are
// left out: runs rewrite them, so a committed record would otherwise mark
// every build after the first as modified.
std::vector<std::string> StatusCommand(const CzzString& projectPath,
                                       const std::vector<std::string>& filtersOff) {
  std::vector<std::string> command = filtersOff;
  command.insert(
      command.end(),
      {"-c", "status.relativePaths=true", "-c", "core.quotePath=false", "-C", projectPath, "status",
       "--porcelain=v2", "--branch", "--untracked-files=no", "--ignore-submodules=dirty",
       "--no-ahead-behind", "--", ":(exclude,glob)*.kestrova", ":(exclude,literal)kestrova.h"});
  return command;
}

bool IsCommitId(const std::string& text) {
  // SHA-1 ids have 40 digits, SHA-256 ids 64.
  return (text.size() == 40 || text.size() == 64) &&
         text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// A path as git prints it, in quotes with C's escapes where it holds a quote,
// a backslash or a control character.
std::string Unquoted(const std::string& path) {
  if (path.size() < 2 || path.front() != '"' || path.back() != '"') return path;
  const std::string kEscapes = "abtnvfr\"\\";
  const char kEscaped[] = "\a\b\t\n\v\f\r\"\\";
  const std::size_t end = path.size() - 1;
  std::string text;
  for (std::size_t i = 1; i < end; ++i) {
    if (path[i] != '\\' || i + 1 == end) {
      text += path[i];
    } else if (kEscapes.find(path[i + 1]) != std::string::npos) {
      text += kEscaped[kEscapes.find(path[++i])];
    } else if (i + 3 < end && path.find_first_not_of("01234567", i + 1) >= i + 4) {
      text += static_cast<char>(std::stoi(path.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      text += path[++i];
    }
  }
  return text;
}

// The path of a changed entry: after eight fields in an ordinary one ("1"),
// after nine in a renamed or copied one ("2"), which adds the former path
// after a tab, and after ten in an unmerged one ("u").
std::optional<std::string> ChangedPath(const std::string& line) {
  const std::string kKinds = "12u";
  const std::size_t kind = kKinds.find(line[0]);
  if (kind == std::string::npos) return std::nullopt;
  std::size_t start = 0;
  for (std::size_t field = 0; field < 8 + kind; ++field) {
    start = line.find(' ', start);
    if (start == std::string::npos) return std::nullopt;
    ++start;
  }
  const std::string path =
      line.substr(start, line[0] == '2' ? line.find('\t', start) - start : std::string::npos);
  return Unquoted(path);
}

// Whether the change is to a file that the run writes itself, whatever names
// lead to it.
bool IsWrittenFile(const CzzString& projectPath, const std::string& line,
                   const std::vector<CzzString>& writtenFiles) {
  const std::optional<std::string> path = ChangedPath(line);
  if (!path) return false;
  const std::string changed = platform::JoinPath(projectPath, *path);
  return std::any_of(writtenFiles.begin(), writtenFiles.end(), [&](const CzzString& written) {
    return platform::NameTheSameFile(changed, written);
  });
}

SourceCommit ParseStatus(const CzzString& projectPath, const std::string& status,
                         const std::vector<CzzString>& writtenFiles) {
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
    } else if (!line.empty() && line[0] != '#' && !IsWrittenFile(projectPath, line, writtenFiles)) {
      commit.dirty = true;
    }
  }
  // Changes before the first commit are no changes to a commit.
  if (named && commit.id == "(initial)") return SourceCommit();
  if (!named || !IsCommitId(commit.id)) {
    throw failures::NoCommitNamed({kUnit, __LINE__}, projectPath);
  }
  return commit;
}

}  // namespace

int ReadGitSeconds() {
  const char* const value = std::getenv(kTimeLimitVariable);
  if (value == nullptr || value[0] == '\0') return kDefaultGitSeconds;
  const std::string text(value);
  const bool digits = text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos;
  const int seconds = digits ? std::atoi(value) : 0;
  if (seconds < 1 || seconds > kMostGitSeconds) {
    throw failures::NoGitSeconds({kUnit, __LINE__}, kTimeLimitVariable, kMostGitSeconds);
  }
  return seconds;
}

SourceCommit ReadSourceCommit(const CzzString& projectPath,
                              const std::vector<CzzString>& writtenFiles, int seconds,
                              Clock::time_point deadline) {
  // git config ends with 1 where no filter is defined.
  const std::optional<std::string> filters =
      AskGit(projectPath, FilterListCommand(projectPath), 1, deadline, seconds);
  if (!filters) return SourceCommit();
  const std::optional<std::string> status =
      AskGit(projectPath, StatusCommand(projectPath, FiltersOff(projectPath, *filters)), 0,
             deadline, seconds);
  if (!status) return SourceCommit();
  return ParseStatus(projectPath, *status, writtenFiles);
}
