/*
 * Turns a profile's raw bytes into UTF-8 text and back. DecodeProfileText checks the size first,
 * lets EncodingOf pick the encoding from a UTF-16 byte order mark, keeps any other bytes as they
 * are, and turns UTF-16 into UTF-8 through DecodeUtf16, UnitAt and AppendUtf8, then refuses text
 * holding a NUL. EncodeUtf16Text goes the other way: TakeCodePoint reads the UTF-8 one code point
 * at a time, and AppendUnit writes the mark and each unit in the chosen byte order. The encoding
 * that decoding reports is the one a caller passes back to encoding.
 */
#include "profile_text.h"

#include <cstdint>
#include <utility>

namespace profile {

namespace {

const char32_t kReplacementCharacter = 0xFFFD;

bool IsLeadingSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsTrailingSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Writes code in one to four bytes by its range: U+00E9 takes two, 0xC0 | (0xE9 >> 6) = 0xC3 and
// 0x80 | (0xE9 & 0x3F) = 0xA9.
void AppendUtf8(char32_t code, std::string* text) {
  if (code < 0x80) {
    text->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    text->push_back(static_cast<char>(0xC0 | (code >> 6)));
    text->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    text->push_back(static_cast<char>(0xE0 | (code >> 12)));
    text->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    text->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    text->push_back(static_cast<char>(0xF0 | (code >> 18)));
    text->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    text->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    text->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Needs a whole unit at at, two bytes; in big endian the first byte is the high one, so FE FF
// reads as 0xFEFF and in little endian as 0xFFFE.
char32_t UnitAt(std::string_view bytes, std::size_t at, TextEncoding encoding) {
  const auto first = static_cast<unsigned char>(bytes[at]);
  const auto second = static_cast<unsigned char>(bytes[at + 1]);
  return encoding == TextEncoding::kUtf16BigEndian ? char32_t{first} << 8 | second
                                                   : char32_t{second} << 8 | first;
}

// The units after the byte order mark, as UTF-8; the bytes are whole units.
std::string DecodeUtf16(std::string_view bytes, TextEncoding encoding) {
  std::string text;
  text.reserve(bytes.size());
  // Starts at 2 to pass the byte order mark that EncodingOf found; the caller has checked that the
  // size is even, so every unit read here is whole.
  for (std::size_t at = 2; at < bytes.size(); at += 2) {
    const char32_t unit = UnitAt(bytes, at, encoding);
    // A pair needs a whole second unit after this one; D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600.
    if (IsLeadingSurrogate(unit) && at + 3 < bytes.size()) {
      const char32_t next = UnitAt(bytes, at + 2, encoding);
      if (IsTrailingSurrogate(next)) {
        AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00), &text);
        // Together with the loop's own step this passes both units of the pair.
        at += 2;
        continue;
      }
    }
    // A surrogate left here has no partner and no UTF-8 form of its own.
    const bool alone = IsLeadingSurrogate(unit) || IsTrailingSurrogate(unit);
    AppendUtf8(alone ? kReplacementCharacter : unit, &text);
  }
  return text;
}

TextEncoding EncodingOf(std::string_view bytes) {
  if (bytes.substr(0, 2) == "\xFF\xFE") return TextEncoding::kUtf16LittleEndian;
  if (bytes.substr(0, 2) == "\xFE\xFF") return TextEncoding::kUtf16BigEndian;
  // A UTF-8 byte order mark stays in the text; ProfileSection drops it when it reads.
  return TextEncoding::kUtf8;
}

void AppendUnit(char32_t unit, TextEncoding encoding, std::string* bytes) {
  const auto high = static_cast<char>(unit >> 8);
  const auto low = static_cast<char>(unit & 0xFF);
  if (encoding == TextEncoding::kUtf16BigEndian) {
    bytes->push_back(high);
    bytes->push_back(low);
  } else {
    bytes->push_back(low);
    bytes->push_back(high);
  }
}

// The length of the UTF-8 sequence that lead starts, 0 for no sequence.
std::size_t SequenceLength(unsigned char lead) {
  // Checks the lead's top bits, 0xxxxxxx, 110xxxxx, 1110xxxx and 11110xxx, so a continuation byte
  // or 0xF8 and above starts nothing.
  if (lead < 0x80) return 1;
  if (lead >> 5 == 0x6) return 2;
  if (lead >> 4 == 0xE) return 3;
  if (lead >> 3 == 0x1E) return 4;
  return 0;
}

// The code point of the UTF-8 sequence at *at, which it passes; a byte that
// starts no whole sequence is U+FFFD.
char32_t TakeCodePoint(std::string_view text, std::size_t* at) {
  const auto lead = static_cast<unsigned char>(text[*at]);
  const std::size_t length = SequenceLength(lead);
  if (length == 0 || *at + length > text.size()) {
    ++*at;
    return kReplacementCharacter;
  }
  // 0x7F >> length keeps the lead's payload bits: 0x1F for two bytes, so 0xC3 gives 3, and the
  // next byte 0xA9 then makes (3 << 6) | 0x29 = 0xE9.
  char32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[*at + i]);
    if (next >> 6 != 2) {
      // Only the lead byte is passed, so the byte that broke the sequence is read again as a lead
      // of its own.
      ++*at;
      return kReplacementCharacter;
    }
    code = code << 6 | (next & 0x3F);
  }
  *at += length;
  // Four bytes can hold up to 0x1FFFFF, more than Unicode reaches.
  return code > 0x10FFFF ? kReplacementCharacter : code;
}

// A size in the largest unit that holds it whole, as a message names it.
std::string DescribeSize(std::size_t bytes) {
  // 16 << 20 names itself "16 MiB", 2048 "2 KiB", and 1536 or 0 are counted in bytes.
  if (bytes != 0 && bytes % (std::size_t{1} << 20) == 0) {
    return std::to_string(bytes >> 20) + " MiB";
  }
  if (bytes != 0 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

ProfileText DecodeProfileText(std::string bytes, std::size_t largest) {
  ProfileText decoded;
  // The size is checked before anything is decoded, so an oversized file costs no decoding.
  if (bytes.size() > largest) {
    decoded.problem =
        "it is larger than " + DescribeSize(largest) + ", too large for a version record";
    return decoded;
  }
  decoded.encoding = EncodingOf(bytes);
  if (decoded.encoding == TextEncoding::kUtf8) {
    decoded.text = std::move(bytes);
  } else if (bytes.size() % 2 != 0) {
    decoded.problem = "it is UTF-16 of an odd number of bytes, cut short";
    return decoded;
  } else {
    decoded.text = DecodeUtf16(bytes, decoded.encoding);
  }
  // Runs on the decoded text, so a UTF-16 unit 0x0000 counts here as well.
  if (decoded.text.find('\0') != std::string::npos) {
    decoded.problem = "it holds a NUL character, which no text does";
  }
  return decoded;
}

std::string EncodeUtf16Text(std::string_view text, TextEncoding encoding,
                            std::string_view lineEnd) {
  std::string bytes;
  // One unit per byte plus the mark; a longer lineEnd or surrogate pairs can grow it past this.
  bytes.reserve(2 * (text.size() + 1));
  // Written through AppendUnit, 0xFEFF comes out FF FE or FE FF, the very marks EncodingOf reads
  // back.
  AppendUnit(0xFEFF, encoding, &bytes);
  for (std::size_t at = 0; at < text.size();) {
    const char32_t code = TakeCodePoint(text, &at);
    if (code == '\n') {
      // Each byte of lineEnd becomes one unit, so "\r\n" gives 0x000D 0x000A.
      for (const char c : lineEnd) AppendUnit(static_cast<unsigned char>(c), encoding, &bytes);
    } else if (code >= 0x10000) {
      // The inverse of decoding: 0x1F600 - 0x10000 = 0xF600 gives 0xD800 + 0x3D and 0xDC00 +
      // 0x200.
      AppendUnit(0xD800 + ((code - 0x10000) >> 10), encoding, &bytes);
      AppendUnit(0xDC00 + ((code - 0x10000) & 0x3FF), encoding, &bytes);
    } else {
      AppendUnit(code, encoding, &bytes);
    }
  }
  return bytes;
}

}  // namespace profile
