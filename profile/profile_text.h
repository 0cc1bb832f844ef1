// The text of a profile as its bytes hold it: UTF-8, or UTF-16 in either byte
// order as Windows editors save it, told apart by the byte order mark as the
// Windows profile reader does. Decoded to UTF-8 to be read, encoded back to
// be written, so that a record keeps the encoding it was given.

#ifndef KESTROVA_PROFILE_PROFILE_TEXT_H_
#define KESTROVA_PROFILE_PROFILE_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace profile {

enum class TextEncoding { kUtf8, kUtf16LittleEndian, kUtf16BigEndian };

// The most bytes a profile may hold: far more than any record with comments,
// and few enough that reading one costs a run little memory.
constexpr std::size_t kLargestProfile = std::size_t{16} << 20;

struct ProfileText {
  TextEncoding encoding = TextEncoding::kUtf8;
  // UTF-8 text, or the bytes as they are for a file without a UTF-16 mark.
  std::string text;
  // Why the bytes are no profile's text, in words that follow a file's path;
  // empty when they are.
  std::string problem;
};

// Decodes a file's bytes, which must be no more than largest. A file of more,
// a UTF-16 one of an odd number of bytes, and text that holds a NUL character
// (which no text file has, but a file zeroed by a crash does) are no profile's
// text. A UTF-16 unit without its pair reads as U+FFFD.
ProfileText DecodeProfileText(std::string bytes, std::size_t largest = kLargestProfile);

// Encodes UTF-8 text whose lines end with '\n' in encoding, one of the UTF-16
// ones, with its byte order mark and each line ended by lineEnd: the C library
// takes UTF-16 for binary, so its text mode can't end the lines.
std::string EncodeUtf16Text(std::string_view text, TextEncoding encoding, std::string_view lineEnd);

}  // namespace profile

#endif  // KESTROVA_PROFILE_PROFILE_TEXT_H_
