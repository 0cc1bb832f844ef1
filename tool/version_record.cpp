#include "version_record.h"

#include <cstdint>
#include <iterator>

#include "../platform/atomic_file.h"
#include "../profile/profile.h"
#include "../zz/zz_failures.h"
#include "../zz/zz_file.h"

namespace {

const char kUnit[] = "version_record";

// The record is replaced through this file beside it.
const char kTemporaryName[] = ".kestrova-record.tmp";

// The keys in the order the record holds them, with their defaults, which are
// also the numbers of a new record.
struct RecordKey {
  const char* name;
  std::int32_t VersionNumbers::*field;
  int default_value;
};

const RecordKey kKeys[] = {
    {"file_major", &VersionNumbers::file_major, 1},
    {"file_minor", &VersionNumbers::file_minor, 0},
    {"file_revision", &VersionNumbers::file_revision, 0},
    {"file_build", &VersionNumbers::file_build, 0},
    {"product_major", &VersionNumbers::product_major, 1},
    {"product_minor", &VersionNumbers::product_minor, 0},
    {"product_revision", &VersionNumbers::product_revision, 0},
    {"product_build", &VersionNumbers::product_build, 0},
};

VersionNumbers DefaultNumbers() {
  VersionNumbers numbers{};
  for (const RecordKey& key : kKeys) numbers.*key.field = key.default_value;
  return numbers;
}

CzzString RecordText(const CzzString& application, const VersionNumbers& numbers) {
  CzzString text = zzFormat("[%s]\n", application.c_str());
  for (const RecordKey& key : kKeys) text += zzFormat("%s=%d\n", key.name, numbers.*key.field);
  return text;
}

CzzFile FinishRecord(const platform::Directory& project, const CzzString& application,
                     const CzzString& text, platform::Durability durability,
                     profile::TextEncoding encoding = profile::TextEncoding::kUtf8) {
  CzzFile record(project, VersionRecordName(application).c_str());
  if (encoding == profile::TextEncoding::kUtf8) {
    // Text mode gives the lines the platform's ends.
    record.OpenReplacement("wt", kTemporaryName);
    record.Write(text.data(), text.size());
  } else {
    record.OpenReplacement("wb", kTemporaryName);
    const std::string bytes = profile::EncodeUtf16Text(text, encoding, platform::kLineEnd);
    record.Write(bytes.data(), bytes.size());
  }
  record.Finish(durability);
  return record;
}

std::int32_t CountUp(std::int32_t build, const platform::Directory& project,
                     const CzzString& application) {
  if (build == INT32_MAX) {
    throw failures::BuildOverflow({kUnit, __LINE__},
                                  VersionRecordPath(project.GetPath(), application));
  }
  return build + 1;
}

[[noreturn]] void RaiseUnreadableRecord(const CzzString& projectPath, const CzzString& application,
                                        const CzzString& problem,
                                        const platform::SystemError& failure) {
  throw failures::UnreadableRecord({kUnit, __LINE__}, VersionRecordPath(projectPath, application),
                                   problem, failure);
}

}  // namespace

CzzString VersionRecordName(const CzzString& application) { return application + ".kestrova"; }

CzzString VersionRecordPath(const CzzString& projectPath, const CzzString& application) {
  return platform::JoinPath(projectPath, VersionRecordName(application));
}

void EnsureVersionRecord(const platform::Directory& project, const CzzString& application) {
  platform::SystemError failure;
  const platform::FileState state =
      platform::ProbeFile(project, VersionRecordName(application), &failure);
  if (state == platform::FileState::kRegular) return;
  if (state == platform::FileState::kUnreadable) {
    RaiseUnreadableRecord(project.GetPath(), application, "", failure);
  }
  // A new record ends with an empty line; a rewritten one does not. It is
  // rewritten durably in the same run, so its own creation needn't be. It is
  // made only where no file of its name is there: a record that another
  // machine made meanwhile may not show yet in this machine's view of the
  // directory, and replacing it would start its count again. Nothing is lost
  // when it can't be made: the header, or else the rewrite, reports the
  // directory that can't be written.
  platform::CreateNewFile(project, VersionRecordName(application),
                          RecordText(application, DefaultNumbers()) + "\n");
}

VersionRecord ReadVersionRecord(const platform::Directory& project,
                                const platform::LinkEnd& recordEnd, const CzzString& application) {
  profile::ProfileKey keys[std::size(kKeys)];
  for (std::size_t i = 0; i < std::size(kKeys); ++i) {
    keys[i] = {kKeys[i].name, kKeys[i].default_value, 0};
  }
  const profile::ProfileFile file =
      profile::ReadProfileInts(recordEnd, application.c_str(), keys, std::size(keys));
  if (file.state == platform::FileState::kUnreadable) {
    RaiseUnreadableRecord(project.GetPath(), application, file.problem, file.failure);
  }
  VersionRecord record{{}, file.encoding};
  for (std::size_t i = 0; i < std::size(kKeys); ++i) record.numbers.*kKeys[i].field = keys[i].value;
  return record;
}

VersionNumbers CountUpBuilds(VersionNumbers numbers, const platform::Directory& project,
                             const CzzString& application) {
  numbers.file_build = CountUp(numbers.file_build, project, application);
  numbers.product_build = CountUp(numbers.product_build, project, application);
  return numbers;
}

CzzFile FinishVersionRecord(const platform::Directory& project, const CzzString& application,
                            const VersionNumbers& numbers, profile::TextEncoding encoding) {
  return FinishRecord(project, application, RecordText(application, numbers),
                      platform::Durability::kDurable, encoding);
}
