#include "profile_section.h"

#include <algorithm>
#include <cstdint>

namespace profile {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

// Takes the next line off text; a line ends at LF, CRLF or a lone CR.
std::string_view TakeLine(std::string_view* text) {
  // A plain scan: find_first_of looks each byte up in its set of ends, a call
  // per byte that made long comment lines the slowest part of reading a record.
  const auto end =
      static_cast<size_t>(std::find_if(text->begin(), text->end(), IsLineEnd) - text->begin());
  const std::string_view line = text->substr(0, end);
  if (end == text->size()) {
    text->remove_prefix(end);
  } else {
    const bool crlf = (*text)[end] == '\r' && end + 1 < text->size() && (*text)[end + 1] == '\n';
    text->remove_prefix(end + (crlf ? 2 : 1));
  }
  return line;
}

// A section line's name runs to its last ']', so that a name holding ']' reads back.
std::string_view SectionName(std::string_view line) {
  line.remove_prefix(1);
  const size_t close = line.rfind(']');
  return Trim(line.substr(0, close));
}

std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

}  // namespace

ProfileSection::ProfileSection(std::string_view text, std::string_view name) {
  const std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    text.remove_prefix(kByteOrderMark.size());
  }
  name = Trim(name);
  bool inSection = false;
  while (!text.empty()) {
    const std::string_view line = Trim(TakeLine(&text));
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      // Only the first section of the name counts.
      if (inSection) return;
      inSection = EqualsIgnoringCase(SectionName(line), name);
      continue;
    }
    if (!inSection) continue;
    const size_t equals = line.find('=');
    const std::string_view key = Trim(line.substr(0, equals));
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : Trim(line.substr(equals + 1));
    entries_.emplace_back(key, value);
  }
}

std::optional<int> ProfileSection::GetInt(std::string_view key, int defaultValue) const {
  key = Trim(key);
  for (const auto& [name, value] : entries_) {
    if (EqualsIgnoringCase(name, key)) return ParseProfileInt(value, defaultValue);
  }
  return defaultValue;
}

std::optional<int> ParseProfileInt(std::string_view value, int defaultValue) {
  value = Unquote(value);
  if (value.empty()) return defaultValue;

  size_t at = 0;
  while (at < value.size() && IsBlank(value[at])) ++at;
  bool negative = false;
  if (at < value.size() && (value[at] == '+' || value[at] == '-')) {
    negative = value[at] == '-';
    ++at;
  }
  int base = 10;
  if (value.substr(at, 2) == "0x") {
    base = 16;
    at += 2;
  }
  // -2^31 is the largest magnitude that fits; more digits only make it larger,
  // so the first digit beyond it decides.
  const std::int64_t largest = negative ? std::int64_t{INT32_MAX} + 1 : INT32_MAX;
  std::int64_t magnitude = 0;
  for (; at < value.size() && DigitValue(value[at]) < base; ++at) {
    magnitude = magnitude * base + DigitValue(value[at]);
    if (magnitude > largest) return std::nullopt;
  }
  return static_cast<int>(negative ? -magnitude : magnitude);
}

}  // namespace profile
