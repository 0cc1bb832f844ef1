// The kestrova command: stamps a new build of one application of a project by
// counting up both build numbers of its version record and writing the version
// header, and turns every failure into a message, the usage and an exit status.

#include <cstdio>

#include "../platform/console.h"
#include "../platform/directory.h"
#include "../platform/directory_lock.h"
#include "../platform/file_size_limit.h"
#include "../zz/zz_arguments.h"
#include "../zz/zz_exception.h"
#include "version_header.h"
#include "version_record.h"

namespace {

const char kUsage[] = "\n\n-a {app}  application/projname\n-p {path} path to project\n";

[[noreturn]] void RaiseBadName(int line, const char* what) {
  throw CzzException(line, "kestrova", kArgumentError, zzFormat("Argument -a can't %s", what));
}

void CheckApplicationName(const CzzString& application) {
  // The name is a file name in the project directory and the record's section:
  // an empty one would be a hidden file whose section Windows never finds, a
  // separator would reach outside the directory and its lock, and a line break
  // would end the section line so that the name never reads back.
  if (application.empty()) RaiseBadName(__LINE__, "be empty");
  if (application.find_first_of("/\\") != CzzString::npos) {
    RaiseBadName(__LINE__, "hold a path separator");
  }
  if (application.find_first_of("\r\n") != CzzString::npos) {
    RaiseBadName(__LINE__, "hold a line break");
  }
}

[[noreturn]] void RaiseLockFailure(const CzzString& project, const platform::DirectoryLock& lock) {
  // The message joins with '/' on every platform, as the header's does.
  throw CzzException(__LINE__, "kestrova", kLockError,
                     zzFormat("Couldn't lock file %s/%s: %s", project.c_str(),
                              platform::DirectoryLock::kFileName, lock.GetFailure().c_str()));
}

void PrintVersion(std::int32_t major, std::int32_t minor, std::int32_t revision,
                  std::int32_t build) {
  std::printf("%d.%02d.%04d.%04d\n", major, minor, revision, build);
}

void Stamp(int argc, const char* const* argv) {
  const CzzArguments arguments(argc, argv, '-', 2);
  const CzzString application = arguments.GetArgument("a");
  const CzzString project = arguments.GetArgument("p");
  CheckApplicationName(application);

  // Every file of the run is found in the directory opened here, the one that
  // is locked, even if the project path is switched to another meanwhile.
  const platform::Directory directory(project);
  if (!directory.IsOpen()) RaiseHeaderOpenFailure(project);
  // One run at a time reads, counts up and replaces the files of a project, so
  // parallel builds neither lose nor repeat a build number.
  const platform::DirectoryLock lock(directory);
  if (!lock.IsHeld()) RaiseLockFailure(project, lock);

  EnsureVersionRecord(directory, application);
  CzzFile header = OpenVersionHeader(directory);
  const VersionNumbers numbers = ReadVersionNumbers(directory, application);
  // The header is written whole before the record is replaced, so that a header
  // that can't be written leaves the record and its numbers as they were. It
  // takes its place after the record: a header ahead of its record would hand
  // out a build number that the next run hands out again.
  WriteVersionHeader(header, numbers);
  WriteVersionRecord(directory, application, numbers);
  header.Close();

  std::printf("%s\n", application.c_str());
  PrintVersion(numbers.file_major, numbers.file_minor, numbers.file_revision, numbers.file_build);
  PrintVersion(numbers.product_major, numbers.product_minor, numbers.product_revision,
               numbers.product_build);
  std::printf("%s\n", VersionHeaderPath(directory).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const platform::ConsoleOutput console;
  std::printf("kestrova %s - build number stamper\n\n", KESTROVA_VERSION);
  platform::FailWritesPastFileSizeLimit();
  int status = 0;
  try {
    Stamp(argc, argv);
  } catch (const CzzException& error) {
    std::printf("%s\n%s", error.GetMessage().c_str(), kUsage);
    status = error.GetCode();
  } catch (...) {
    std::printf("Undefined error !\n%s", kUsage);
    status = -1;
  }
  return status;
}
