#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include "child_process.h"
#include "handle-win32.h"
#include "system_error.h"

namespace platform {

namespace {

// One argument as the C runtime of the child splits its command line again:
// quoted when it holds a blank or a quote, with the backslashes before a quote
// doubled.
std::string Quoted(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
    return argument;
  }
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    quoted += c;
    backslashes = 0;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

std::string CommandLine(const std::vector<std::string>& command) {
  std::string line;
  for (const std::string& argument : command) line += (line.empty() ? "" : " ") + Quoted(argument);
  return line;
}

// Environment names are the same whatever their letters' case.
std::string NameOf(const std::string& setting) {
  std::string name = setting.substr(0, setting.find('=', 1) + 1);
  CharUpperBuffA(name.data(), static_cast<DWORD>(name.size()));
  return name;
}

// The environment block of the child: this process's settings, less those of
// the names that settings gives, then settings, each ended by a null, and one
// more null at the end.
std::string EnvironmentBlock(const std::vector<std::string>& settings) {
  std::string block;
  char* const inherited = GetEnvironmentStringsA();
  for (const char* entry = inherited; entry != nullptr && *entry != '\0';
       entry += std::char_traits<char>::length(entry) + 1) {
    bool replaced = false;
    for (const std::string& setting : settings) replaced |= NameOf(setting) == NameOf(entry);
    if (!replaced) block.append(entry).push_back('\0');
  }
  if (inherited != nullptr) FreeEnvironmentStringsA(inherited);
  for (const std::string& setting : settings) block.append(setting).push_back('\0');
  block.push_back('\0');
  return block;
}

// A pipe whose writing end the child inherits and whose reading end it doesn't.
bool OpenPipe(Handle* read, Handle* write) {
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  return CreatePipe(read->Receive(), write->Receive(), &inheritable, 0) &&
         SetHandleInformation(read->Get(), HANDLE_FLAG_INHERIT, 0);
}

// Reads the pipe until every writer has closed it, then says so by the event.
void ReadToEnd(HANDLE pipe, std::string* text, HANDLE done) {
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) text->append(buffer, got);
  SetEvent(done);
}

using Clock = std::chrono::steady_clock;

// The milliseconds left until the deadline, rounded up so that a wait never
// ends just before it.
DWORD MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
}

// An event that a reader sets once its pipe has ended.
bool OpenEvent(Handle* event) {
  event->Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  return event->IsOpen();
}

}  // namespace

ChildProcessResult RunChildProcess(const std::vector<std::string>& command,
                                   const std::vector<std::string>& environment,
                                   Clock::time_point deadline, OtherPrograms /*otherPrograms*/) {
  Handle outputRead;
  Handle outputWrite;
  Handle errorsRead;
  Handle errorsWrite;
  Handle input;
  Handle outputDone;
  Handle errorsDone;
  Handle job;
  if (!OpenPipe(&outputRead, &outputWrite) || !OpenPipe(&errorsRead, &errorsWrite) ||
      !OpenEvent(&outputDone) || !OpenEvent(&errorsDone)) {
    return ChildProcessResult::Failed(SystemError::Last());
  }
  // The job holds the child and every process it starts, so that they can all
  // be ended at once.
  job.Reset(CreateJobObjectA(nullptr, nullptr));
  if (!job.IsOpen()) return ChildProcessResult::Failed(SystemError::Last());
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  input.Reset(CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                          OPEN_EXISTING, 0, nullptr));
  if (!input.IsOpen()) return ChildProcessResult::Failed(SystemError::Last());
  // The child gets these three handles as its standard ones. It inherits no
  // handle of the run's directories or lock, which are opened without
  // inheritance, so nothing it leaves running can hold the lock.
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.Get();
  startup.hStdOutput = outputWrite.Get();
  startup.hStdError = errorsWrite.Get();
  std::string line = CommandLine(command);
  std::string block = EnvironmentBlock(environment);
  PROCESS_INFORMATION process = {};
  // Without an application name the system looks for command[0] with ".exe"
  // added, on the PATH among other places. The child starts suspended, so that
  // it is in the job before it can start anything.
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, block.data(),
                      nullptr, &startup, &process)) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      ChildProcessResult result;
      result.outcome = ChildProcessResult::Outcome::kNotFound;
      return result;
    }
    return ChildProcessResult::Failed(SystemError(error));
  }
  const Handle child(process.hProcess);
  const Handle thread(process.hThread);
  if (!AssignProcessToJobObject(job.Get(), child.Get())) {
    const DWORD error = GetLastError();
    TerminateProcess(child.Get(), 1);
    return ChildProcessResult::Failed(SystemError(error));
  }
  ResumeThread(thread.Get());
  // Only the child and what it starts write to the pipes now, so they end
  // when all of those are done.
  outputWrite.Close();
  errorsWrite.Close();
  ChildProcessResult result;
  // Each pipe has a reader of its own, since a child that fills the one not
  // being read would wait for ever.
  std::thread outputReader(ReadToEnd, outputRead.Get(), &result.output, outputDone.Get());
  std::thread errorsReader(ReadToEnd, errorsRead.Get(), &result.errors, errorsDone.Get());
  const HANDLE ends[] = {child.Get(), outputDone.Get(), errorsDone.Get()};
  const DWORD waited = WaitForMultipleObjects(3, ends, TRUE, MillisecondsUntil(deadline));
  const DWORD waitError = GetLastError();
  // Any value from WAIT_OBJECT_0 on, below the count, says that all have ended.
  const bool ended = waited < WAIT_OBJECT_0 + 3;
  // Ending the job ends every writer of the pipes, so the readers end too.
  if (!ended) TerminateJobObject(job.Get(), 1);
  outputReader.join();
  errorsReader.join();
  if (waited == WAIT_TIMEOUT) {
    result.outcome = ChildProcessResult::Outcome::kTimedOut;
    return result;
  }
  DWORD status = 0;
  if (!ended) return ChildProcessResult::Failed(SystemError(waitError));
  if (!GetExitCodeProcess(child.Get(), &status))
    return ChildProcessResult::Failed(SystemError::Last());
  result.outcome = ChildProcessResult::Outcome::kExited;
  result.exitStatus = static_cast<int>(status);
  return result;
}

}  // namespace platform
