#include "version_record.h"

#include <cstdint>
#include <iterator>

#include "../platform/filesystem.h"
#include "../platform/profile.h"
#include "../zz/zz_exception.h"
#include "../zz/zz_file.h"

namespace {

const int kBuildOverflowError = 4712;

// The numbers of a record that was just created: versions 1.0.0.0.
const VersionNumbers kNewRecordNumbers = {1, 0, 0, 0, 1, 0, 0, 0};

CzzString RecordText(const CzzString& application, const VersionNumbers& numbers) {
  return zzFormat(
      "[%s]\nfile_major=%d\nfile_minor=%d\nfile_revision=%d\nfile_build=%d\n"
      "product_major=%d\nproduct_minor=%d\nproduct_revision=%d\nproduct_build=%d\n",
      application.c_str(), numbers.file_major, numbers.file_minor, numbers.file_revision,
      numbers.file_build, numbers.product_major, numbers.product_minor, numbers.product_revision,
      numbers.product_build);
}

std::int32_t CountUp(std::int32_t build, const CzzString& recordPath) {
  if (build == INT32_MAX) {
    throw CzzException(__LINE__, "version_record", kBuildOverflowError,
                       zzFormat("Build number overflow in %s", recordPath.c_str()));
  }
  return build + 1;
}

}  // namespace

void EnsureVersionRecord(const CzzString& recordPath, const CzzString& application) {
  if (platform::PathExists(recordPath.c_str())) {
    CzzFile probe(recordPath.c_str());
    probe.Open("r");
    return;
  }
  CzzFile record(recordPath.c_str());
  try {
    record.OpenReplacement("wt");
  } catch (const CzzException&) {
    // Nothing is lost when the record can't be created: the header, or else the
    // rewrite, reports the directory that can't be written.
    return;
  }
  // A new record ends with an empty line; a rewritten one does not.
  const CzzString text = RecordText(application, kNewRecordNumbers) + "\n";
  record.Write(text.data(), text.size());
  record.Close();
}

VersionNumbers ReadVersionNumbers(const CzzString& recordPath, const CzzString& application) {
  platform::ProfileKey keys[] = {
      {"product_major", 1, 0}, {"product_minor", 0, 0}, {"product_revision", 0, 0},
      {"product_build", 0, 0}, {"file_major", 1, 0},    {"file_minor", 0, 0},
      {"file_revision", 0, 0}, {"file_build", 0, 0},
  };
  platform::ReadProfileInts(recordPath.c_str(), application.c_str(), keys, std::size(keys));

  VersionNumbers numbers;
  numbers.product_major = keys[0].value;
  numbers.product_minor = keys[1].value;
  numbers.product_revision = keys[2].value;
  numbers.product_build = CountUp(keys[3].value, recordPath);
  numbers.file_major = keys[4].value;
  numbers.file_minor = keys[5].value;
  numbers.file_revision = keys[6].value;
  numbers.file_build = CountUp(keys[7].value, recordPath);
  return numbers;
}

void WriteVersionRecord(const CzzString& recordPath, const CzzString& application,
                        const VersionNumbers& numbers) {
  CzzFile record(recordPath.c_str());
  record.OpenReplacement("wt");
  const CzzString text = RecordText(application, numbers);
  record.Write(text.data(), text.size());
  record.Close();
}
