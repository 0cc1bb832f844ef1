#include "console.h"

namespace platform {

// A terminal shows the bytes it is sent in the encoding it was set up with,
// which a program has no say in.
unsigned int SwitchConsoleToProgramCodePage() { return 0; }

void RestoreConsoleCodePage(unsigned int /*codePage*/) {}

}  // namespace platform
