#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// The path of the program that the PATH finds for name, as a shell finds it:
// the first regular file that may be run; a name with a '/' is a path itself.
std::optional<std::string> FoundOnPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* const variable = std::getenv("PATH");
  const std::string path = variable != nullptr ? variable : "/bin:/usr/bin";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find(':', start);
    const std::string directory = path.substr(start, end - start);
    const std::string candidate = (directory.empty() ? "." : directory) + "/" + name;
    struct stat status;
    if (stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (end == std::string::npos) return std::nullopt;
    start = end + 1;
  }
}

#if defined(__x86_64__)
const std::uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
const std::uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#elif defined(__i386__)
const std::uint32_t kArchitecture = AUDIT_ARCH_I386;
#else
#error "Name this architecture's AUDIT_ARCH_ value for the filter of exec calls."
#endif

// Where the low 32 bits of a system call's argument are in seccomp's data.
constexpr std::uint32_t LowHalfOf(std::size_t argument) {
  return static_cast<std::uint32_t>(offsetof(struct seccomp_data, args) + 8 * argument +
                                    (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0));
}

// The kernel's rule for the child: it may call exec once, through program, the
// descriptor of the program that the child becomes, and never again, so that
// nothing the program reads can make it start another one. Every exec call
// but execveat(program, "", ..., AT_EMPTY_PATH) fails with EPERM, and so does
// every call made in another architecture's convention, which this rule can't
// read. git itself never calls execveat.
std::vector<sock_filter> OneExecOnly(int program) {
  const std::uint32_t kRefuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
  const std::uint32_t kAllow = SECCOMP_RET_ALLOW;
  // clang-format off
  return {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, kRefuse),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
#if defined(__x86_64__)
      // The x32 convention's calls, whose numbers have this bit.
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, kRefuse),
#endif
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_execve, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, kRefuse),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_execveat, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, kAllow),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, LowHalfOf(0)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(program), 1, 0),
      BPF_STMT(BPF_RET | BPF_K, kRefuse),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, LowHalfOf(4)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AT_EMPTY_PATH, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, kRefuse),
      BPF_STMT(BPF_RET | BPF_K, kAllow),
  };
  // clang-format on
}

// What the child writes to its parent where it couldn't become the program:
// the error of the call that failed. Nothing comes where the exec succeeded,
// as the pipe closes on it.
struct StartFailure {
  int error;
};

// The child's part between fork and exec, which only calls what is safe
// there; it ends the child where a call fails, after telling the parent why.
// Where rule is given, the child takes it first.
[[noreturn]] void BecomeProgram(int program, int output, int errors, int started,
                                const sock_fprog* rule, char* const* arguments,
                                char* const* environment) {
  const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const bool ready = setpgid(0, 0) == 0 && input >= 0 && dup2(input, STDIN_FILENO) >= 0 &&
                     dup2(output, STDOUT_FILENO) >= 0 && dup2(errors, STDERR_FILENO) >= 0 &&
                     (rule == nullptr || (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                                          prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, rule) == 0));
  if (ready) syscall(SYS_execveat, program, "", arguments, environment, AT_EMPTY_PATH);
  const StartFailure failure = {errno};
  WriteAll(started, reinterpret_cast<const char*>(&failure), sizeof failure);
  _exit(127);
}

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

// The id of the parent of the process of that id, as /proc tells it; 0 where
// it can't be read.
pid_t ParentOf(const std::string& process) {
  const UniqueFd stat(open(("/proc/" + process + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
  char text[512];
  const ssize_t got = stat.Get() >= 0 ? read(stat.Get(), text, sizeof text - 1) : -1;
  if (got <= 0) return 0;
  text[got] = '\0';
  // The parent's id is the second field after the name, which ends with the
  // last ')'.
  const std::string fields(text);
  const std::size_t name = fields.rfind(')');
  if (name == std::string::npos || name + 4 >= fields.size()) return 0;
  return static_cast<pid_t>(std::atoi(fields.c_str() + name + 4));
}

// Ends every child of this process that /proc shows; whether it ended any.
bool EndChildren() {
  const pid_t self = getpid();
  DIR* const processes = opendir("/proc");
  if (processes == nullptr) return false;
  bool ended = false;
  while (const dirent* entry = readdir(processes)) {
    const auto process = static_cast<pid_t>(std::atoi(entry->d_name));
    if (process > 0 && ParentOf(entry->d_name) == self) ended |= kill(process, SIGKILL) == 0;
  }
  closedir(processes);
  return ended;
}

// Ends every process that is left of the child's: those that the child left
// behind became this process's children when their parents ended, as it reaps
// its orphaned descendants. Each is ended, and then those that it left in turn.
// The cheap question whether any child is left comes first; a child that /proc
// doesn't show can't be ended here.
void EndWhatIsLeft() {
  for (;;) {
    int status = 0;
    const pid_t reaped = waitpid(-1, &status, WNOHANG);
    if (reaped > 0 || (reaped < 0 && errno == EINTR)) continue;
    if (reaped < 0 || !EndChildren()) return;
    WaitFor(-1);
  }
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

// Starts the program with the arguments and environment, its standard output
// and error going to the pipes' writing ends; the child's id, or the error
// that kept it from starting.
struct Started {
  pid_t child = 0;
  int error = 0;
};

Started Start(const std::string& path, std::vector<std::string> arguments,
              std::vector<std::string> environment, int output, int errors,
              OtherPrograms otherPrograms) {
  // Not closed on exec, so that a script's interpreter can open it again.
  const UniqueFd program(open(path.c_str(), O_PATH));
  if (program.Get() < 0) return {0, errno};
  Pipe started;
  if (!started.Open()) return {0, errno};
  std::vector<sock_filter> instructions = OneExecOnly(program.Get());
  const sock_fprog rule = {static_cast<unsigned short>(instructions.size()), instructions.data()};
  const std::vector<char*> argumentPointers = PointersTo(arguments);
  const std::vector<char*> environmentPointers = PointersTo(environment);
  const pid_t child = fork();
  if (child < 0) return {0, errno};
  if (child == 0) {
    BecomeProgram(program.Get(), output, errors, started.write.Get(),
                  otherPrograms == OtherPrograms::kRefused ? &rule : nullptr,
                  argumentPointers.data(), environmentPointers.data());
  }
  // Either the child's group is made here or in the child, whichever comes
  // first, so that a signal to the group never misses it.
  setpgid(child, child);
  started.write.Reset();
  StartFailure failure = {0};
  ssize_t got = 0;
  do {
    got = read(started.read.Get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    WaitFor(child);
    return {0, failure.error};
  }
  return {child, 0};
}

ChildProcessResult RunChildProcess(const std::vector<std::string>& command,
                                   const std::vector<std::string>& environment,
                                   Clock::time_point deadline, OtherPrograms otherPrograms) {
  Pipe output;
  Pipe errors;
  if (!output.Open() || !errors.Open()) {
    return ChildProcessResult::Failed(SystemError::Last());
  }
  const std::optional<std::string> path = FoundOnPath(command[0]);
  if (!path) {
    ChildProcessResult result;
    result.outcome = ChildProcessResult::Outcome::kNotFound;
    return result;
  }
  // What the child leaves behind comes to this process when its parent ends,
  // rather than to init, so that it can be found and ended.
  prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  const Started started = Start(*path, command, ChildEnvironment(environment), output.write.Get(),
                                errors.write.Get(), otherPrograms);
  if (started.error != 0) return ChildProcessResult::Failed(SystemError(started.error));
  const pid_t child = started.child;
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
    EndWhatIsLeft();
    result.outcome = ChildProcessResult::Outcome::kTimedOut;
    return result;
  }
  // Whatever the child started and left running, in its group or out of it,
  // ends with it. Its group isn't signalled now: once the child is reaped, its
  // id may name another group.
  if (ended > 0) EndWhatIsLeft();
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
