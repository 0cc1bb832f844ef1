// Runs another program as a child process and collects what it prints, so that
// a run can ask a tool such as git a question and read its answer. The child
// gets an empty standard input and none of the run's open files.

#ifndef KESTROVA_PLATFORM_CHILD_PROCESS_H_
#define KESTROVA_PLATFORM_CHILD_PROCESS_H_

#include <chrono>
#include <string>
#include <vector>

#include "system_error.h"

namespace platform {

struct ChildProcessResult {
  enum class Outcome {
    kExited,    // the program ran and exited; exitStatus holds its status
    kSignaled,  // a signal ended the program; signal holds which, on POSIX
    kNotFound,  // no program of that name is on the PATH
    kTimedOut,  // it hadn't ended by the deadline, and was ended with all it started
    kFailed     // it couldn't be started or didn't exit; failure says why
  };
  Outcome outcome = Outcome::kFailed;
  int exitStatus = 0;
  int signal = 0;
  std::string output;  // what it wrote to standard output
  std::string errors;  // what it wrote to standard error
  // The failure of the system call that failed, taken at the call.
  SystemError failure;

  // A child that couldn't be started or didn't exit, for the failure given.
  static ChildProcessResult Failed(const SystemError& why) {
    ChildProcessResult result;
    result.failure = why;
    return result;
  }
};

// Whether the child may start other programs.
enum class OtherPrograms {
  kAllowed,
  // On Linux, the kernel refuses the child and all it forks every exec, so
  // that nothing the child reads can make it run a program; a child that is
  // a script can run no program either. Windows has no such rule, and there
  // the child may start others all the same.
  kRefused
};

// Runs command[0], found on the PATH, with the rest of command as its
// arguments, and waits for it to end and for every process it started to let
// go of its output. Its environment is this process's, with the "NAME=value"
// settings of environment added or put in place of the same names'. Where
// that hasn't happened by the deadline, the child and every process it
// started are ended, so that a program that hangs can't hang the caller. On
// Linux, what the child leaves running is ended when it ends, also where it
// left the child's process group or session.
ChildProcessResult RunChildProcess(const std::vector<std::string>& command,
                                   const std::vector<std::string>& environment,
                                   std::chrono::steady_clock::time_point deadline,
                                   OtherPrograms otherPrograms = OtherPrograms::kAllowed);

}  // namespace platform

#endif  // KESTROVA_PLATFORM_CHILD_PROCESS_H_
