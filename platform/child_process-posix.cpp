#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "child_process.h"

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
  int read = -1;
  int write = -1;
  bool Open() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    read = ends[0];
    write = ends[1];
    return true;
  }
  ~Pipe() {
    if (read >= 0) close(read);
    if (write >= 0) close(write);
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

// Reads both pipes until the child closes them: reading one to its end first
// would leave a child that fills the other waiting for ever.
bool ReadBoth(int outputPipe, std::string* output, int errorPipe, std::string* errors) {
  struct pollfd pipes[2] = {{outputPipe, POLLIN, 0}, {errorPipe, POLLIN, 0}};
  std::string* texts[2] = {output, errors};
  int open = 2;
  while (open > 0) {
    if (poll(pipes, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (int i = 0; i < 2; ++i) {
      if (pipes[i].fd < 0 || pipes[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(pipes[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return false;
      if (got == 0) {
        pipes[i].fd = -1;
        --open;
      } else {
        texts[i]->append(buffer, static_cast<size_t>(got));
      }
    }
  }
  return true;
}

int WaitFor(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

ChildProcessResult Failed(const std::string& failure) {
  ChildProcessResult result;
  result.failure = failure;
  return result;
}

}  // namespace

ChildProcessResult RunChildProcess(const std::vector<std::string>& command,
                                   const std::vector<std::string>& environment) {
  Pipe output;
  Pipe errors;
  if (!output.Open() || !errors.Open()) return Failed(std::strerror(errno));
  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.Get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.Get(), output.write, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(actions.Get(), errors.write, STDERR_FILENO);
  std::vector<std::string> arguments = command;
  std::vector<std::string> childEnvironment = ChildEnvironment(environment);
  pid_t child = 0;
  const int spawned =
      posix_spawnp(&child, arguments[0].c_str(), actions.Get(), nullptr,
                   PointersTo(arguments).data(), PointersTo(childEnvironment).data());
  if (spawned == ENOENT) {
    ChildProcessResult result;
    result.outcome = ChildProcessResult::Outcome::kNotFound;
    return result;
  }
  if (spawned != 0) return Failed(std::strerror(spawned));
  // Only the child writes to the pipes now, so they end when it does.
  close(output.write);
  close(errors.write);
  output.write = errors.write = -1;
  ChildProcessResult result;
  const bool read = ReadBoth(output.read, &result.output, errors.read, &result.errors);
  const int readError = errno;
  // A child that still writes gets an error now instead of waiting for a reader.
  close(output.read);
  close(errors.read);
  output.read = errors.read = -1;
  const int status = WaitFor(child);
  if (!read) return Failed(std::strerror(readError));
  if (status < 0) return Failed(std::strerror(errno));
  if (WIFSIGNALED(status)) return Failed("ended by signal " + std::to_string(WTERMSIG(status)));
  result.outcome = ChildProcessResult::Outcome::kExited;
  result.exitStatus = WEXITSTATUS(status);
  return result;
}

}  // namespace platform
