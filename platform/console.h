// Has the console show a run's output in the code page that the program's
// texts are in, and gives the console back its own code page when the run
// ends: a console otherwise reads names and paths in a code page of its own
// and shows their letters wrong.

#ifndef KESTROVA_PLATFORM_CONSOLE_H_
#define KESTROVA_PLATFORM_CONSOLE_H_

namespace platform {

// Switches the console to the program's code page; returns the console's own
// code page when it was switched, else 0.
unsigned int SwitchConsoleToProgramCodePage();

// Hands the console the output written so far, then gives it back codePage;
// does nothing for 0.
void RestoreConsoleCodePage(unsigned int codePage);

// The console in the program's code page for as long as it lives.
class ConsoleOutput {
 public:
  ConsoleOutput() : restored_code_page_(SwitchConsoleToProgramCodePage()) {}
  ~ConsoleOutput() { RestoreConsoleCodePage(restored_code_page_); }
  ConsoleOutput(const ConsoleOutput&) = delete;
  ConsoleOutput& operator=(const ConsoleOutput&) = delete;

 private:
  unsigned int restored_code_page_;
};

}  // namespace platform

#endif  // KESTROVA_PLATFORM_CONSOLE_H_
