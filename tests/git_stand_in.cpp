// Stands in for git where no real one can run, as for kestrova.exe under Wine:
// answers any command with what the files of the directory that the variable
// GIT_STAND_IN names hold, and notes how it was called there.
//
//   output  what it prints on standard output
//   errors  what it prints on standard error
//   status  its exit status, 0 when missing
//   called  written by it: its arguments and then the LC_ALL it was given,
//           one a line

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

std::string Read(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  const char* directory = std::getenv("GIT_STAND_IN");
  if (directory == nullptr) return 2;
  const std::string folder = std::string(directory) + "/";
  std::ofstream called(folder + "called", std::ios::binary);
  for (int i = 1; i < argc; ++i) called << argv[i] << "\n";
  const char* locale = std::getenv("LC_ALL");
  called << "LC_ALL=" << (locale != nullptr ? locale : "") << "\n";
  // Text mode, as git for Windows may end its lines with "\r\n".
  std::cout << Read(folder + "output");
  std::cerr << Read(folder + "errors");
  const std::string status = Read(folder + "status");
  return status.empty() ? 0 : std::atoi(status.c_str());
}
