// Runs another program as a child process and collects what it prints, so that
// a run can ask a tool such as git a question and read its answer. The child
// gets an empty standard input and none of the run's open files.

#ifndef KESTROVA_PLATFORM_CHILD_PROCESS_H_
#define KESTROVA_PLATFORM_CHILD_PROCESS_H_

#include <string>
#include <vector>

namespace platform {

struct ChildProcessResult {
  enum class Outcome {
    kExited,    // the program ran and exited; exitStatus holds its status
    kNotFound,  // no program of that name is on the PATH
    kFailed     // it couldn't be started or didn't exit; failure says why
  };
  Outcome outcome = Outcome::kFailed;
  int exitStatus = 0;
  std::string output;  // what it wrote to standard output
  std::string errors;  // what it wrote to standard error
  std::string failure;
};

// Runs command[0], found on the PATH, with the rest of command as its
// arguments, and waits for it to end. Its environment is this process's, with
// the "NAME=value" settings of environment added or put in place of the same
// names'.
ChildProcessResult RunChildProcess(const std::vector<std::string>& command,
                                   const std::vector<std::string>& environment);

}  // namespace platform

#endif  // KESTROVA_PLATFORM_CHILD_PROCESS_H_
