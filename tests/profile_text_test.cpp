#include "profile/profile_text.h"

#include <gtest/gtest.h>

#include <string>

#include "test_case_name.h"

namespace {

using profile::DecodeProfileText;
using profile::EncodeUtf16Text;
using profile::TextEncoding;

struct Decoding {
  const char* what;
  std::string bytes;
  TextEncoding encoding;
  std::string text;  // as UTF-8
};

// "[K\u00e4se]\r\n" and a key with a letter beyond the first 64K, U+1F600.
const Decoding kDecodings[] = {
    {"UTF-8 without a mark", "[Foo]\nfile_build=41\n", TextEncoding::kUtf8,
     "[Foo]\nfile_build=41\n"},
    {"UTF-8 with a mark, which the section reader skips", "\xEF\xBB\xBF[Foo]\n",
     TextEncoding::kUtf8, "\xEF\xBB\xBF[Foo]\n"},
    {"UTF-16LE", std::string("\xFF\xFE[\0K\0\xE4\0s\0e\0]\0\r\0\n\0", 18),
     TextEncoding::kUtf16LittleEndian, "[K\xC3\xA4se]\r\n"},
    {"UTF-16BE", std::string("\xFE\xFF\0[\0K\0\xE4\0s\0e\0]\0\r\0\n", 18),
     TextEncoding::kUtf16BigEndian, "[K\xC3\xA4se]\r\n"},
    {"UTF-16 mark alone", "\xFF\xFE", TextEncoding::kUtf16LittleEndian, ""},
    {"surrogate pair", std::string("\xFF\xFEx\0\x3D\xD8\x00\xDE=\0", 10),
     TextEncoding::kUtf16LittleEndian, "x\xF0\x9F\x98\x80="},
    {"leading surrogate alone", std::string("\xFF\xFE\x3D\xD8=\0", 6),
     TextEncoding::kUtf16LittleEndian, "\xEF\xBF\xBD="},
    {"leading surrogate at the end", std::string("\xFF\xFE=\0\x3D\xD8", 6),
     TextEncoding::kUtf16LittleEndian, "=\xEF\xBF\xBD"},
    {"trailing surrogate alone", std::string("\xFE\xFF\xDE\x00\0=", 6),
     TextEncoding::kUtf16BigEndian, "\xEF\xBF\xBD="},
    {"a lone 0xFF byte", "\xFF", TextEncoding::kUtf8, "\xFF"},
};

void PrintTo(const Decoding& decoding, std::ostream* out) { *out << decoding.what; }

class DecodeProfileTextTest : public testing::TestWithParam<Decoding> {};

TEST_P(DecodeProfileTextTest, DecodesToUtf8) {
  const Decoding& decoding = GetParam();
  const profile::ProfileText decoded = DecodeProfileText(decoding.bytes);
  EXPECT_EQ(decoded.problem, "");
  EXPECT_EQ(decoded.encoding, decoding.encoding);
  EXPECT_EQ(decoded.text, decoding.text);
}

INSTANTIATE_TEST_SUITE_P(Encodings, DecodeProfileTextTest, testing::ValuesIn(kDecodings),
                         [](const auto& info) { return TestCaseName(info.param.what); });

TEST(DecodeProfileTextTest, RefusesWhatNoRecordHolds) {
  const std::string kNul = "it holds a NUL character, which no text does";
  const std::string kOdd = "it is UTF-16 of an odd number of bytes, cut short";
  const std::pair<std::string, std::string> cases[] = {
      {std::string("[Foo]\0\n", 7), kNul},
      {std::string("\xFF\xFE[\0\0\0", 6), kNul},
      {std::string("\xFF\xFE[\0F", 5), kOdd},
      {std::string("\xFE\xFF\0", 3), kOdd},
  };
  for (const auto& [bytes, problem] : cases) {
    EXPECT_EQ(DecodeProfileText(bytes).problem, problem) << bytes.substr(0, 8);
  }
}

// A bound of a few kilobytes stands for the record's 16 MiB: a file of exactly
// the bound is text, a byte more is none, and the message names the bound.
TEST(DecodeProfileTextTest, RefusesAFileAByteLargerThanTheBound) {
  const std::pair<std::size_t, const char*> bounds[] = {
      {std::size_t{4} << 10, "it is larger than 4 KiB, too large for a version record"},
      {std::size_t{2} << 20, "it is larger than 2 MiB, too large for a version record"},
      {1000, "it is larger than 1000 bytes, too large for a version record"},
  };
  for (const auto& [largest, problem] : bounds) {
    EXPECT_EQ(DecodeProfileText(std::string(largest, ';'), largest).problem, "") << largest;
    EXPECT_EQ(DecodeProfileText(std::string(largest + 1, ';'), largest).problem, problem);
  }
}

TEST(EncodeUtf16TextTest, WritesTheMarkAndTheLineEndsGiven) {
  EXPECT_EQ(EncodeUtf16Text("[A]\nb=1\n", TextEncoding::kUtf16LittleEndian, "\r\n"),
            std::string("\xFF\xFE[\0A\0]\0\r\0\n\0b\0=\0001\0\r\0\n\0", 22));
  EXPECT_EQ(EncodeUtf16Text("[A]\n", TextEncoding::kUtf16BigEndian, "\n"),
            std::string("\xFE\xFF\0[\0A\0]\0\n", 10));
}

// Every code point of a section name comes back as it was, those beyond the
// first 64K as surrogate pairs; bytes that are no UTF-8 come back as U+FFFD.
TEST(EncodeUtf16TextTest, DecodesBackToTheSameText) {
  const std::string texts[] = {"[K\xC3\xA4se]\n",
                               "[\xE6\x97\xA5\xE6\x9C\xAC]\nfile_build=1\n",
                               "[\xF0\x9F\x98\x80]\n",
                               "[\xEF\xBF\xBF]\n",
                               "\n\n",
                               ""};
  for (const TextEncoding encoding :
       {TextEncoding::kUtf16LittleEndian, TextEncoding::kUtf16BigEndian}) {
    for (const std::string& text : texts) {
      const profile::ProfileText decoded = DecodeProfileText(EncodeUtf16Text(text, encoding, "\n"));
      EXPECT_EQ(decoded.text, text);
      EXPECT_EQ(decoded.encoding, encoding);
    }
    const std::string broken[] = {"\xC3", "\x80", "\xF8\x88\x80\x80\x80", "\xF4\x90\x80\x80",
                                  "\xE6\x97"};
    for (const std::string& text : broken) {
      EXPECT_EQ(DecodeProfileText(EncodeUtf16Text(text, encoding, "\n")).text.substr(0, 3),
                "\xEF\xBF\xBD")
          << text;
    }
  }
}

}  // namespace
