// The build mark: one short string in a stamped program, beginning with @(#),
// that names the application, its versions and, with -g, its commit, so that
// the build of any program, library or core file can be read back from it.

#ifndef KESTROVA_TOOL_BUILD_MARK_H_
#define KESTROVA_TOOL_BUILD_MARK_H_

#include <cstddef>
#include <optional>

#include "../zz/zz_string.h"
#include "source_commit.h"
#include "version_record.h"

// What a mark holds.
struct BuildMark {
  CzzString application;
  VersionNumbers numbers;
  std::optional<SourceCommit> commit;
};

// Every mark starts with these bytes, and holds at most kBuildMarkMostBytes
// with its closing NUL, so that with the 24 bytes of the ELF note around it a
// mark costs a program no more than 256 bytes.
extern const char kBuildMarkPrefix[];
const std::size_t kBuildMarkPrefixLength = 13;
const std::size_t kBuildMarkMostBytes = 232;

// The mark's text, without its NUL:
//   @(#)kestrova <application> file <version> product <version>
// and with a commit " commit <id>" (or " commit none") and " modified" when
// it is dirty. An application name that would make the text longer than 231
// bytes is cut, between UTF-8 sequences, to fit.
CzzString BuildMarkText(const BuildMark& mark);

// The mark that the bytes at text hold, read up to their first NUL, or
// nothing where they hold no mark. The name goes up to the last " file ",
// since nothing after it can hold those words.
std::optional<BuildMark> ReadBuildMark(const char* bytes, std::size_t size);

// The opt-in part of the header that defines the mark in the one source that
// defines KESTROVA_MARK, kept by compilers and linkers that drop unused data.
CzzString BuildMarkHeaderPart(const BuildMark& mark);

#endif  // KESTROVA_TOOL_BUILD_MARK_H_
