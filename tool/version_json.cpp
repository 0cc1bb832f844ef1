/*
 * Formats version numbers as dotted text and as JSON objects, and assembles a run's result into
 * one JSON object line. JsonString is shared by every piece: it escapes quotes, backslashes and
 * control bytes, copies well-formed UTF-8 unchanged, and turns each other byte into U+FFFD, with
 * Utf8SequenceLength deciding which bytes form a valid sequence. VersionJson joins the
 * application, both versions, an optional header path and an optional commit.
 */
#include "version_json.h"

#include <cstddef>

namespace {

// The length of the UTF-8 sequence at text[at], or 0 where none starts there:
// overlong forms, surrogates and code points past U+10FFFF are no UTF-8.
std::size_t Utf8SequenceLength(const CzzString& text, std::size_t at) {
  // Only byte(0) is known to be in range here; later offsets are read only after the length check
  // below.
  const auto byte = [&](std::size_t offset) {
    return static_cast<unsigned char>(text[at + offset]);
  };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  // Bounds for the second byte: E0 needs A0 or more (no overlong), ED at most 9F (no surrogates),
  // F0 needs 90 or more, and F4 at most 8F (nothing past U+10FFFF).
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // Continuation bytes 80 to BF, the overlong leads C0 and C1, and F5 to FF start no sequence.
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid.
  if (at + length > text.size()) return 0;
  // Only the second byte has a narrower range; the rest are 80 to BF.
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

CzzString VersionText(std::int32_t major, std::int32_t minor, std::int32_t revision,
                      std::int32_t build) {
  // Zero-padded fields: 1, 0, 0, 1 gives 1.00.0000.0001.
  return zzFormat("%d.%02d.%04d.%04d", major, minor, revision, build);
}

CzzString JsonVersion(std::int32_t major, std::int32_t minor, std::int32_t revision,
                      std::int32_t build) {
  return zzFormat(R"({"major": %d, "minor": %d, "revision": %d, "build": %d, "text": %s})", major,
                  minor, revision, build,
                  JsonString(VersionText(major, minor, revision, build)).c_str());
}

CzzString JsonString(const CzzString& text) {
  CzzString json = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte == '"' || byte == '\\') {
      json += '\\';
      json += static_cast<char>(byte);
    } else if (byte < 0x20 || byte == 0x7F) {
      json += zzFormat("\\u%04x", byte);
    } else if (byte >= 0x80) {
      const std::size_t length = Utf8SequenceLength(text, at);
      if (length == 0) {
        json += "\\ufffd";
        ++at;
      } else {
        json.append(text, at, length);
        at += length;
      }
      // at has already moved past the bytes handled, so the shared ++at is skipped.
      continue;
    } else {
      json += static_cast<char>(byte);
    }
    ++at;
  }
  return json + "\"";
}

CzzString VersionJson(const CzzString& application, const VersionNumbers& numbers,
                      const std::optional<CzzString>& headerPath,
                      const std::optional<SourceCommit>& commit) {
  // Joined rather than formatted: a path may be longer than a formatted message.
  CzzString json = "{\"application\": " + JsonString(application) + ", \"file_version\": " +
                   JsonVersion(numbers.file_major, numbers.file_minor, numbers.file_revision,
                               numbers.file_build) +
                   ", \"product_version\": " +
                   JsonVersion(numbers.product_major, numbers.product_minor,
                               numbers.product_revision, numbers.product_build);
  if (headerPath) json += ", \"header\": " + JsonString(*headerPath);
  if (commit) {
    json += R"(, "commit": {"id": )" + JsonString(commit->id) +
            ", \"short\": " + JsonString(commit->ShortId()) +
            ", \"dirty\": " + (commit->dirty ? "true" : "false") + "}";
  }
  return json + "}";
}
