// The kestrova command: stamps a new build of one application of a project by
// counting up both build numbers of its version record and writing the version
// header, and turns every failure into a message, the usage and an exit status.

#include <cstdio>

#include "../platform/file_lock.h"
#include "../platform/filesystem.h"
#include "../zz/zz_arguments.h"
#include "../zz/zz_exception.h"
#include "version_header.h"
#include "version_record.h"

namespace {

const char kUsage[] = "\n\n-a {app}  application/projname\n-p {path} path to project\n";

void CheckApplicationName(const CzzString& application) {
  // A line break would end the record's section line and the name would never read back.
  if (application.find_first_of("\r\n") != CzzString::npos) {
    throw CzzException(__LINE__, "kestrova", 2050, zzFormat("Argument -a can't hold a line break"));
  }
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
  const CzzString recordPath = project + platform::kPathSeparator + application + ".kestrova";

  // One run at a time reads, counts up and rewrites the files of a project, so
  // parallel builds neither lose nor repeat a build number.
  const platform::DirectoryLock lock(project.c_str());
  if (!lock.IsHeld()) RaiseHeaderOpenFailure(project);

  EnsureVersionRecord(recordPath, application);
  CzzFile header = OpenVersionHeader(project);
  const VersionNumbers numbers = ReadVersionNumbers(recordPath, application);
  // The header is written before the record is replaced, so that a header that
  // can't be written leaves the record and its numbers as they were.
  WriteVersionHeader(header, numbers);
  WriteVersionRecord(recordPath, application, numbers);

  std::printf("%s\n", application.c_str());
  PrintVersion(numbers.file_major, numbers.file_minor, numbers.file_revision, numbers.file_build);
  PrintVersion(numbers.product_major, numbers.product_minor, numbers.product_revision,
               numbers.product_build);
  std::printf("%s\n", VersionHeaderPath(project).c_str());

  header.Close();
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("kestrova %s - build number stamper\n\n", KESTROVA_VERSION);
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
