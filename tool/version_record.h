// The version record <app>.kestrova: one INI section named after the
// application with the file and product versions, four numbers each. A run
// creates it when missing, reads it, counts up or sets its builds and replaces it.

#ifndef KESTROVA_TOOL_VERSION_RECORD_H_
#define KESTROVA_TOOL_VERSION_RECORD_H_

#include <cstdint>

#include "../platform/directory.h"
#include "../platform/file_link.h"
#include "../profile/profile_text.h"
#include "../zz/zz_file.h"
#include "../zz/zz_string.h"

struct VersionNumbers {
  std::int32_t file_major;
  std::int32_t file_minor;
  std::int32_t file_revision;
  std::int32_t file_build;
  std::int32_t product_major;
  std::int32_t product_minor;
  std::int32_t product_revision;
  std::int32_t product_build;
};

// A record's numbers and the encoding of its text, which its replacement keeps.
struct VersionRecord {
  VersionNumbers numbers;
  profile::TextEncoding encoding;
};

// The record's name in the project directory, and its path in the project at
// projectPath as messages name it.
CzzString VersionRecordName(const CzzString& application);
CzzString VersionRecordPath(const CzzString& projectPath, const CzzString& application);

// Creates a record of versions 1.0.0.0 where none exists; a record that can't
// be created is left to the later steps to report. Raises kUnopenableFile when the record
// exists but can't be read, rather than start its numbers again.
void EnsureVersionRecord(const platform::Directory& project, const CzzString& application);

// The record as it stands where its links, followed by the link rule, lead (recordEnd), or a
// new UTF-8 record where there is none. Raises kUnopenableFile when the record exists but
// can't be read, a link has taken its place since, its text is no record's, or a number in
// it doesn't fit a signed 32-bit integer.
VersionRecord ReadVersionRecord(const platform::Directory& project,
                                const platform::LinkEnd& recordEnd, const CzzString& application);

// The numbers with both builds counted up. Raises kBuildOverflow, naming the record, when
// a build can't be counted up any further.
VersionNumbers CountUpBuilds(VersionNumbers numbers, const platform::Directory& project,
                             const CzzString& application);

// Writes the replacement of the record, with the section and the eight numbers
// in encoding, durably: once its Commit returns, the new numbers survive a
// power cut. Raises kUnopenableFile when the record may not be written and kUnwritableFile when
// writing fails, and then leaves it as it was; so does a replacement that is
// never committed.
CzzFile FinishVersionRecord(const platform::Directory& project, const CzzString& application,
                            const VersionNumbers& numbers, profile::TextEncoding encoding);

#endif  // KESTROVA_TOOL_VERSION_RECORD_H_
