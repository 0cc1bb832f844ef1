// Stands in for git where no real one can run, as for kestrova.exe under Wine:
// answers any command with what the files of the directory that the variable
// GIT_STAND_IN names hold, and notes how it was called there.
//
//   output  what it prints on standard output
//   errors  what it prints on standard error
//   status  its exit status, 0 when missing
//   config-output, config-errors, config-status
//           the same for a config command, which finds nothing (status 1)
//           where they are missing
//   hang    where it is there, it never ends, as a git that waits for ever,
//           and adds a byte to "hanging" every 100 ms to show it still runs
//   hold    where it is there, it answers, but leaves a copy of itself behind
//           that holds its output and adds to "holding" while "hold" is there
//   leave   the same as hold, but the copy leaves the process group for a
//           session of its own, and adds to "leaving" while "leave" is there
//           (POSIX only)
//   called  added to by each call: its arguments and then the LC_ALL,
//           GIT_NO_LAZY_FETCH and GIT_ALLOW_PROTOCOL it was given ("NAME=value",
//           or "NAME" alone where it is unset), one a line

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "start_copy.h"

namespace {

std::string Read(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Waits while the file flag is there, and adds a byte to the file shown every
// 100 ms meanwhile.
void WaitWhile(const std::string& flag, const std::string& shown) {
  while (std::ifstream(flag)) {
    std::ofstream(shown, std::ios::binary | std::ios::app) << ".";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

const char kHolder[] = "--hold";

std::string Folder() { return std::string(std::getenv("GIT_STAND_IN")) + "/"; }

int Hold() {
  WaitWhile(Folder() + "hold", Folder() + "holding");
  return 0;
}

int Leave() {
  WaitWhile(Folder() + "leave", Folder() + "leaving");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* directory = std::getenv("GIT_STAND_IN");
  if (directory == nullptr) return 2;
  const std::string folder = std::string(directory) + "/";
  if (argc == 2 && std::string(argv[1]) == kHolder) return Hold();
  std::ofstream called(folder + "called", std::ios::binary | std::ios::app);
  for (int i = 1; i < argc; ++i) called << argv[i] << "\n";
  for (const char* name : {"LC_ALL", "GIT_NO_LAZY_FETCH", "GIT_ALLOW_PROTOCOL"}) {
    const char* value = std::getenv(name);
    called << name << (value != nullptr ? std::string("=") + value : std::string()) << "\n";
  }
  called.close();
  WaitWhile(folder + "hang", folder + "hanging");
  if (std::ifstream(folder + "hold") && !StartCopy(argv[0], kHolder, Hold, false)) return 3;
  if (std::ifstream(folder + "leave") && !StartCopy(argv[0], kHolder, Leave, true)) return 3;
  bool config = false;
  for (int i = 1; i < argc; ++i) config |= std::string(argv[i]) == "config";
  const std::string answers = folder + (config ? "config-" : "");
  // Text mode, as git for Windows may end its lines with "\r\n".
  std::cout << Read(answers + "output");
  std::cerr << Read(answers + "errors");
  const std::string status = Read(answers + "status");
  if (status.empty()) return config ? 1 : 0;
  return std::atoi(status.c_str());
}
