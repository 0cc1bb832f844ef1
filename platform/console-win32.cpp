#include <windows.h>

#include <cstdio>

#include "console.h"

namespace platform {

unsigned int SwitchConsoleToProgramCodePage() {
  const UINT own = GetConsoleOutputCP();
  // The program's texts are in its ANSI code page: UTF-8 where its manifest
  // applies, the system's code page on a Windows that ignores the manifest.
  // A process without a console, such as one started detached, has none to switch.
  const UINT program = GetACP();
  if (own == 0 || own == program || !SetConsoleOutputCP(program)) return 0;
  return own;
}

void RestoreConsoleCodePage(unsigned int codePage) {
  if (codePage == 0) return;
  // Output still in the stream's buffer would reach the console after the switch back.
  std::fflush(stdout);
  SetConsoleOutputCP(codePage);
}

}  // namespace platform
