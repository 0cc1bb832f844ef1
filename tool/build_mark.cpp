#include "build_mark.h"

#include <cstdint>
#include <cstring>

#include "version_json.h"

namespace {

const char kFileWord[] = " file ";
const char kProductWord[] = " product ";
const char kCommitWord[] = " commit ";
const char kModifiedWord[] = " modified";
const char kNoCommit[] = "none";

CzzString CommitPart(const std::optional<SourceCommit>& commit) {
  if (!commit) return "";
  return kCommitWord + (commit->id.empty() ? CzzString(kNoCommit) : commit->id) +
         (commit->dirty ? kModifiedWord : "");
}

// The name cut to at most size bytes, never inside a UTF-8 sequence, so that
// the name reads back as text.
CzzString CutName(const CzzString& name, std::size_t size) {
  if (name.size() <= size) return name;
  std::size_t end = size;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

// Reads the text at at, which must begin with word, and moves past it.
bool Take(const CzzString& text, std::size_t& at, const char* word) {
  const std::size_t length = std::strlen(word);
  if (text.compare(at, length, word) != 0) return false;
  at += length;
  return true;
}

bool TakeNumber(const CzzString& text, std::size_t& at, std::int32_t& number) {
  std::int64_t value = 0;
  const std::size_t start = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    value = value * 10 + (text[at] - '0');
    if (value > INT32_MAX) return false;
    ++at;
  }
  number = static_cast<std::int32_t>(value);
  return at > start;
}

bool TakeVersion(const CzzString& text, std::size_t& at, std::int32_t& major, std::int32_t& minor,
                 std::int32_t& revision, std::int32_t& build) {
  return TakeNumber(text, at, major) && Take(text, at, ".") && TakeNumber(text, at, minor) &&
         Take(text, at, ".") && TakeNumber(text, at, revision) && Take(text, at, ".") &&
         TakeNumber(text, at, build);
}

bool IsLowerHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// A commit id is hexadecimal, a short one at least 7 digits, a SHA-256 one 64.
bool TakeCommit(const CzzString& text, std::size_t& at, SourceCommit& commit) {
  if (Take(text, at, kNoCommit)) return true;
  const std::size_t start = at;
  while (at < text.size() && IsLowerHexDigit(text[at])) ++at;
  if (at - start < 7 || at - start > 64) return false;
  commit.id = text.substr(start, at - start);
  return true;
}

// The part after the name: the versions and the commit, up to the end.
bool ReadTail(const CzzString& text, std::size_t at, BuildMark& mark) {
  VersionNumbers& numbers = mark.numbers;
  if (!TakeVersion(text, at, numbers.file_major, numbers.file_minor, numbers.file_revision,
                   numbers.file_build) ||
      !Take(text, at, kProductWord) ||
      !TakeVersion(text, at, numbers.product_major, numbers.product_minor, numbers.product_revision,
                   numbers.product_build)) {
    return false;
  }
  if (Take(text, at, kCommitWord)) {
    SourceCommit commit;
    if (!TakeCommit(text, at, commit)) return false;
    commit.dirty = Take(text, at, kModifiedWord);
    mark.commit = commit;
  }
  return at == text.size();
}

// The bytes as a C string literal: every byte that the literal can't hold as
// it is, or that could pass for an escape or a trigraph, as an octal escape
// of three digits, which no following digit can lengthen.
CzzString CLiteral(const CzzString& text) {
  CzzString literal = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\' || c == '?') {
      literal += zzFormat("\\%03o", byte);
    } else {
      literal += c;
    }
  }
  return literal + "\"";
}

}  // namespace

const char kBuildMarkPrefix[] = "@(#)kestrova ";

CzzString BuildMarkText(const BuildMark& mark) {
  const VersionNumbers& numbers = mark.numbers;
  const CzzString tail = kFileWord +
                         VersionText(numbers.file_major, numbers.file_minor, numbers.file_revision,
                                     numbers.file_build) +
                         kProductWord +
                         VersionText(numbers.product_major, numbers.product_minor,
                                     numbers.product_revision, numbers.product_build) +
                         CommitPart(mark.commit);
  const std::size_t room = kBuildMarkMostBytes - 1 - kBuildMarkPrefixLength - tail.size();
  return kBuildMarkPrefix + CutName(mark.application, room) + tail;
}

std::optional<BuildMark> ReadBuildMark(const char* bytes, std::size_t size) {
  const void* const end = std::memchr(bytes, '\0', size);
  const CzzString text(
      std::string(bytes, end == nullptr ? size : static_cast<const char*>(end) - bytes));
  if (text.compare(0, kBuildMarkPrefixLength, kBuildMarkPrefix) != 0) return std::nullopt;
  const std::size_t fileWord = text.rfind(kFileWord);
  if (fileWord == CzzString::npos || fileWord <= kBuildMarkPrefixLength) return std::nullopt;
  BuildMark mark;
  mark.application = text.substr(kBuildMarkPrefixLength, fileWord - kBuildMarkPrefixLength);
  if (!ReadTail(text, fileWord + std::strlen(kFileWord), mark)) return std::nullopt;
  return mark;
}

CzzString BuildMarkHeaderPart(const BuildMark& mark) {
  const CzzString text = BuildMarkText(mark);
  // The note's description holds the text with its NUL, padded to 4 bytes.
  const std::size_t descriptionSize = (text.size() + 1 + 3) / 4 * 4;
  const CzzString literal = CLiteral(text);
  // On ELF the mark is a note: the linker puts notes in the first page of the
  // file, which a core file keeps as it keeps the build id, and never drops
  // one for --gc-sections; used keeps it through -O2 and LTO, retain through
  // the linker. Elsewhere it is a constant that MSVC's linker keeps for
  // /include. Its name has C linkage, so a second source that turns the mark
  // on fails to link rather than carry two.
  return "/* Build mark: define KESTROVA_MARK in one source of the program before including\n"
         "   this header; kestrova --what reads the mark back (see kestrova(1)). */\n"
         "#ifdef KESTROVA_MARK\n"
         "#if defined(__ELF__) && defined(__GNUC__)\n"
         "struct kestrova_mark_note {\n"
         "  unsigned int name_size, description_size, type;\n"
         "  char name[12];\n" +
         zzFormat("  char description[%d];\n", static_cast<int>(descriptionSize)) +
         "};\n"
         "#ifdef __cplusplus\nextern \"C\"\n#endif\n"
         "#if defined(__has_attribute)\n#if __has_attribute(retain)\n"
         "__attribute__((retain))\n#endif\n#endif\n"
         "__attribute__((section(\".note.kestrova\"), used, aligned(4)))\n"
         "const struct kestrova_mark_note kestrova_mark = {\n" +
         zzFormat("    9, %d, 1, \"kestrova\",\n", static_cast<int>(text.size() + 1)) + "    " +
         literal +
         "};\n"
         "#else\n"
         "#ifdef __cplusplus\nextern \"C\"\n#endif\n"
         "#if defined(__GNUC__)\n__attribute__((used))\n#endif\n"
         "const char kestrova_mark[] = " +
         literal +
         ";\n"
         "#if defined(_MSC_VER) && defined(_M_IX86)\n"
         "#pragma comment(linker, \"/include:_kestrova_mark\")\n"
         "#elif defined(_MSC_VER)\n"
         "#pragma comment(linker, \"/include:kestrova_mark\")\n"
         "#endif\n"
         "#endif\n"
         "#endif /* KESTROVA_MARK */\n\n";
}
