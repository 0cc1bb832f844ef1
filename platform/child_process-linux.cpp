#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "child_process.h"
#include "system_error.h"
#include "unique_fd-posix.h"

namespace platform {

namespace {

// The name of a "NAME=value" setting, with its '='.
std::string NameOf(const std::string& setting) { return setting.substr(0, setting.find('=') + 1); }

std::vector<std::string> ChildEnvironment(const std::vector<std::string>& settings) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string inherited(*entry);
    bool replaced = false;
    for (const std::string& setting : settings) replaced |= NameOf(setting) == NameOf(inherited);
    if (!replaced) environment.push_back(inherited);
  }
  environment.insert(environment.end(), settings.begin(), settings.end());
  return environment;
}

// The C strings of texts, ended by a null pointer, as exec wants its lists.
std::vector<char*> PointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// A pipe whose ends are closed in every child that doesn't ask for them, so
// that a child started meanwhile can't keep the reading end from its end.
struct Pipe {
  UniqueFd read;
  UniqueFd write;
  bool Open() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    read.Reset(ends[0]);
    write.Reset(ends[1]);
    return true;
  }
};

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* Get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* Get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

using Clock = std::chrono::steady_clock;

// The milliseconds left until the deadline, rounded up so that a wait never
// ends just before it.
int MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

enum class Reading { kDone, kFailed, kTimedOut };

// Reads both pipes until every process that holds them has closed them:
// reading one to its end first would leave a child that fills the other
// waiting for ever.
// A failure of the reading sets *failure.
Reading ReadBoth(int outputPipe, std::string* output, int errorPipe, std::string* errors,
                 Clock::time_point deadline, SystemError* failure) {
  struct pollfd pipes[2] = {{outputPipe, POLLIN, 0}, {errorPipe, POLLIN, 0}};
  std::string* texts[2] = {output, errors};
  int open = 2;
  while (open > 0) {
    const int ready = poll(pipes, 2, MillisecondsUntil(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      *failure = SystemError::Last();
      return Reading::kFailed;
    }
    if (ready == 0) return Reading::kTimedOut;
    for (int i = 0; i < 2; ++i) {
      if (pipes[i].fd < 0 || pipes[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(pipes[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        *failure = SystemError::Last();
        return Reading::kFailed;
      }
      if (got == 0) {
        pipes[i].fd = -1;
        --open;
      } else {
        texts[i]->append(buffer, static_cast<size_t>(got));
      }
    }
  }
  return Reading::kDone;
}

int WaitFor(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// Waits for a child that has closed its output to exit as well, until the
// deadline; 0 when it hasn't exited by then, and -1, with *failure set, where
// it can't be waited for.
pid_t WaitUntil(pid_t child, int* status, Clock::time_point deadline, SystemError* failure) {
  for (;;) {
    const pid_t ended = waitpid(child, status, WNOHANG);
    if (ended > 0) return ended;
    if (ended < 0 && errno != EINTR) {
      *failure = SystemError::Last();
      return ended;
    }
    if (Clock::now() >= deadline) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

ChildProcessResult RunChildProcess(const std::vector<std::string>& command,
                                   const std::vector<std::string>& environment,
                                   Clock::time_point deadline) {
  Pipe output;
  Pipe errors;
  if (!output.Open() || !errors.Open()) {
    return ChildProcessResult::Failed(SystemError::Last());
  }
  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.Get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.Get(), output.write.Get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(actions.Get(), errors.write.Get(), STDERR_FILENO);
  // A process group of its own, whose id is the child's, holds the child and
  // everything it starts, so that one signal ends them all.
  SpawnAttributes attributes;
  posix_spawnattr_setflags(attributes.Get(), POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(attributes.Get(), 0);
  std::vector<std::string> arguments = command;
  std::vector<std::string> childEnvironment = ChildEnvironment(environment);
  pid_t child = 0;
  const int spawned =
      posix_spawnp(&child, arguments[0].c_str(), actions.Get(), attributes.Get(),
                   PointersTo(arguments).data(), PointersTo(childEnvironment).data());
  if (spawned == ENOENT) {
    ChildProcessResult result;
    result.outcome = ChildProcessResult::Outcome::kNotFound;
    return result;
  }
  if (spawned != 0) return ChildProcessResult::Failed(SystemError(spawned));
  // Only the child and what it starts write to the pipes now, so they end
  // when all of those are done.
  output.write.Reset();
  errors.write.Reset();
  ChildProcessResult result;
  SystemError readFailure;
  const Reading read = ReadBoth(output.read.Get(), &result.output, errors.read.Get(),
                                &result.errors, deadline, &readFailure);
  // A child that still writes gets an error now instead of waiting for a reader.
  output.read.Reset();
  errors.read.Reset();
  int status = 0;
  SystemError waitFailure;
  const pid_t ended =
      read == Reading::kTimedOut ? 0 : WaitUntil(child, &status, deadline, &waitFailure);
  if (ended == 0) {
    // The child isn't reaped yet, so its id still names its group.
    killpg(child, SIGKILL);
    WaitFor(child);
    result.outcome = ChildProcessResult::Outcome::kTimedOut;
    return result;
  }
  if (read == Reading::kFailed) return ChildProcessResult::Failed(readFailure);
  if (ended < 0) return ChildProcessResult::Failed(waitFailure);
  if (WIFSIGNALED(status)) {
    result.outcome = ChildProcessResult::Outcome::kSignaled;
    result.signal = WTERMSIG(status);
    return result;
  }
  result.outcome = ChildProcessResult::Outcome::kExited;
  result.exitStatus = WEXITSTATUS(status);
  return result;
}

}  // namespace platform
