// Runs a command and reports its exit status in full, as the last line of its
// standard error, then exits with that status itself. Wine hands the host only
// the low eight bits of a Windows program's status (4711 arrives as 103):
//
//   report_exit_status.exe kestrova.exe -a Foo -p C:\work   ->   "exit status 4711"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// The command line after this program's own name, exactly as it was given, so
// that the command receives its arguments unchanged.
const wchar_t* SkipProgramName(const wchar_t* line) {
  if (*line == L'"') {
    ++line;
    while (*line != L'\0' && *line != L'"') ++line;
    if (*line == L'"') ++line;
  } else {
    while (*line != L'\0' && *line != L' ' && *line != L'\t') ++line;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

}  // namespace

int main() {
  std::wstring command = SkipProgramName(GetCommandLineW());
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (command.empty() || !CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                                         nullptr, &startup, &process)) {
    std::fprintf(stderr, "report_exit_status: can't start the command (error %lu)\n",
                 GetLastError());
    return 1;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::fprintf(stderr, "exit status %d\n", static_cast<int>(status));
  return static_cast<int>(status);
}
