#include "tool/version_json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Escape {
  std::string text;
  std::string json;
};

TEST(JsonStringTest, EscapesWhatJsonMustAndKeepsUtf8) {
  const Escape cases[] = {
      {"", "\"\""},
      {R"(C:\dir\x)", R"("C:\\dir\\x")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {"tab\tline\nend\r", R"("tab\u0009line\u000aend\u000d")"},
      {std::string("\x01\x1f\x7f", 3), R"("\u0001\u001f\u007f")"},
      {"/ and %s", "\"/ and %s\""},
      {"\xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
       "\"\xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF\""},
  };
  for (const Escape& escape : cases) EXPECT_EQ(JsonString(escape.text), escape.json) << escape.text;
}

TEST(JsonStringTest, ReplacesEachByteThatIsNoUtf8) {
  const Escape cases[] = {
      {"\xFF", R"("\ufffd")"},
      {"a\x80z", R"("a\ufffdz")"},
      // An overlong slash, a surrogate and a code point past U+10FFFF.
      {"\xC0\xAF", R"("\ufffd\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      // A sequence cut short, at the end and before an ASCII byte.
      {"\xE2\x82", R"("\ufffd\ufffd")"},
      {"\xE2\x82x", R"("\ufffd\ufffdx")"},
      {"\xE4rger", R"("\ufffdrger")"},
  };
  for (const Escape& escape : cases) EXPECT_EQ(JsonString(escape.text), escape.json) << escape.text;
}

TEST(VersionJsonTest, HoldsBothVersionsAsNumbersAndText) {
  const VersionNumbers numbers = {2, 1, 0, 417, 3, 10, 12345, 2147483647};
  EXPECT_EQ(VersionJson("App", numbers, "inc/kestrova.h"),
            R"({"application": "App", )"
            R"("file_version": {"major": 2, "minor": 1, "revision": 0, "build": 417, )"
            R"("text": "2.01.0000.0417"}, )"
            R"("product_version": {"major": 3, "minor": 10, "revision": 12345, )"
            R"("build": 2147483647, "text": "3.10.12345.2147483647"}, )"
            R"("header": "inc/kestrova.h"})");
}

TEST(VersionJsonTest, NamesNoHeaderWhereNoneWasWritten) {
  const VersionNumbers numbers = {2, 1, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(VersionJson("App", numbers, std::nullopt),
            R"({"application": "App", )"
            R"("file_version": {"major": 2, "minor": 1, "revision": 0, "build": 0, )"
            R"("text": "2.01.0000.0000"}, )"
            R"("product_version": {"major": 1, "minor": 0, "revision": 0, "build": 0, )"
            R"("text": "1.00.0000.0000"}})");
}

}  // namespace
