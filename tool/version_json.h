// The result of a run as one JSON object, for scripts and build systems to
// read instead of the printed lines: the application, both versions as their
// four numbers and as printed, the header's path and, with -g, the commit.

#ifndef KESTROVA_TOOL_VERSION_JSON_H_
#define KESTROVA_TOOL_VERSION_JSON_H_

#include <cstdint>
#include <optional>

#include "../zz/zz_string.h"
#include "source_commit.h"
#include "version_record.h"

// A version as a run prints it: 1.00.0000.0001.
CzzString VersionText(std::int32_t major, std::int32_t minor, std::int32_t revision,
                      std::int32_t build);

// A version as a JSON object: {"major": ..., "minor": ..., "revision": ...,
// "build": ..., "text": ...}.
CzzString JsonVersion(std::int32_t major, std::int32_t minor, std::int32_t revision,
                      std::int32_t build);

// The text as a JSON string, quotes included. Paths are bytes, but JSON is
// Unicode: UTF-8 is kept as it is, and each byte that is no part of UTF-8
// becomes U+FFFD.
CzzString JsonString(const CzzString& text);

// One line: {"application": ..., "file_version": {...}, "product_version": {...},
// "header": ...}, each version with major, minor, revision, build and text;
// "header" only where a header was written or shown, and with a commit also
// "commit": {"id": ..., "short": ..., "dirty": ...}.
CzzString VersionJson(const CzzString& application, const VersionNumbers& numbers,
                      const std::optional<CzzString>& headerPath,
                      const std::optional<SourceCommit>& commit = std::nullopt);

#endif  // KESTROVA_TOOL_VERSION_JSON_H_
