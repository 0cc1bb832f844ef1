#include "zz/zz_arguments.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "expect_raise.h"
#include "test_case_name.h"
#include "zz/zz_exception.h"

namespace {

struct CommandLine {
  const char* what;
  std::vector<const char*> entries;
  std::map<int, std::string> positions;
  std::map<std::string, std::string> names;
};

CzzArguments Parse(const std::vector<const char*>& entries) {
  return CzzArguments(static_cast<int>(entries.size()), entries.data(), '-', 2);
}

// Rows of entries with the tables they must give, with the prefix '-' and
// the minimum count 2 that the command uses.
const CommandLine kCommandLines[] = {
    {"two names with values",
     {"prog", "-a", "App", "-p", "C:\\x"},
     {{0, "prog"}, {2, "App"}, {4, "C:\\x"}},
     {{"a", "App"}, {"image", "prog"}, {"p", "C:\\x"}}},
    {"a name without a value",
     {"prog", "-a", "-p", "C:\\x"},
     {{0, "prog"}, {1, ""}, {3, "C:\\x"}},
     {{"a", ""}, {"image", "prog"}, {"p", "C:\\x"}}},
    {"a value before the first name",
     {"prog", "x", "-a", "y"},
     {{0, "prog"}, {1, "x"}, {3, "y"}},
     {{"1", "x"}, {"a", "y"}, {"image", "prog"}}},
    {"values without names are numbered",
     {"prog", "a", "b", "-x", "c", "d"},
     {{0, "prog"}, {1, "a"}, {2, "b"}, {4, "c"}, {5, "d"}},
     {{"1", "a"}, {"2", "b"}, {"3", "d"}, {"image", "prog"}, {"x", "c"}}},
    {"a repeated name keeps the last value",
     {"prog", "-a", "A", "-a", "B"},
     {{0, "prog"}, {2, "A"}, {4, "B"}},
     {{"a", "B"}, {"image", "prog"}}},
    {"a name replaces the image",
     {"prog", "-image", "other"},
     {{0, "prog"}, {2, "other"}},
     {{"image", "other"}}},
    {"a name replaces a value's number",
     {"prog", "7", "-1", "z"},
     {{0, "prog"}, {1, "7"}, {3, "z"}},
     {{"1", "z"}, {"image", "prog"}}},
    {"the prefix alone",
     {"prog", "-", "x"},
     {{0, "prog"}, {2, "x"}},
     {{"", "x"}, {"image", "prog"}}},
    {"a doubled prefix keeps one in the name",
     {"prog", "--a", "v"},
     {{0, "prog"}, {2, "v"}},
     {{"-a", "v"}, {"image", "prog"}}},
    {"a negative number is a name",
     {"prog", "-n", "-5"},
     {{0, "prog"}, {1, ""}, {2, ""}},
     {{"5", ""}, {"image", "prog"}, {"n", ""}}},
    {"a name at the end", {"prog", "-a"}, {{0, "prog"}, {1, ""}}, {{"a", ""}, {"image", "prog"}}},
    {"empty entries",
     {"prog", "-a", "", "x", ""},
     {{0, "prog"}, {2, ""}, {3, "x"}, {4, ""}},
     {{"1", "x"}, {"2", ""}, {"a", ""}, {"image", "prog"}}},
    {"UTF-8 name and value",
     {"prog", "\xC3\xA4", "-\xC3\xA4"},
     {{0, "prog"}, {1, "\xC3\xA4"}, {2, ""}},
     {{"1", "\xC3\xA4"}, {"image", "prog"}, {"\xC3\xA4", ""}}},
};

void PrintTo(const CommandLine& line, std::ostream* out) { *out << line.what; }

class ArgumentTableTest : public testing::TestWithParam<CommandLine> {};

TEST_P(ArgumentTableTest, FillsBothTables) {
  const CommandLine& line = GetParam();
  const CzzArguments arguments = Parse(line.entries);

  std::map<int, std::string> positions;
  for (const auto& [place, value] : arguments.GetPositionTable()) positions[place] = value;
  EXPECT_EQ(positions, line.positions);

  std::vector<std::pair<std::string, std::string>> names;
  for (const auto& [name, value] : arguments.GetNameTable()) names.emplace_back(name, value);
  const std::vector<std::pair<std::string, std::string>> expected(line.names.begin(),
                                                                  line.names.end());
  EXPECT_EQ(names, expected);
  for (const auto& [name, value] : line.names) {
    EXPECT_EQ(arguments.GetArgument(name), value);
    EXPECT_TRUE(arguments.HasArgument(name)) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(CommandLines, ArgumentTableTest, testing::ValuesIn(kCommandLines),
                         [](const auto& info) { return TestCaseName(info.param.what); });

TEST(ArgumentFlagsTest, AreThereWithOrWithoutAValue) {
  const CzzArguments arguments =
      Parse({"prog", "-q", "-a", "App", "--help", "word", "-n", "-", "-b", ""});
  for (const char* given : {"q", "a", "-help", "n", "", "b"}) {
    EXPECT_TRUE(arguments.HasArgument(given)) << given;
  }
  // A value, an option's name with its prefix or part of it, and an absent name.
  for (const char* absent : {"App", "-a", "help", "h", "word", "x", "-q"}) {
    EXPECT_FALSE(arguments.HasArgument(absent)) << absent;
  }
}

TEST(ArgumentReadingsTest, KeepEveryEntryInOrderWithTheValueItTook) {
  const CzzArguments arguments =
      Parse({"prog", "word", "-a", "A", "-1", "", "-n", "-a", "B", "-q", "--x", "v", "-"});
  std::vector<std::tuple<std::string, bool, std::optional<std::string>>> readings;
  for (const CzzArguments::Reading& reading : arguments.GetReadings()) {
    readings.emplace_back(reading.entry, reading.isOption, reading.value);
  }
  const std::vector<std::tuple<std::string, bool, std::optional<std::string>>> expected = {
      {"word", false, std::nullopt},
      {"-a", true, "A"},
      {"-1", true, ""},
      {"-n", true, std::nullopt},
      {"-a", true, "B"},
      {"-q", true, std::nullopt},
      {"--x", true, "v"},
      {"-", true, std::nullopt}};
  EXPECT_EQ(readings, expected);
  // The tables lose what the readings keep: the option -1 replaced the word.
  EXPECT_EQ(arguments.GetArgument("1"), "");
  EXPECT_EQ(arguments.GetArgument("a"), "B");
}

void ExpectArgumentError(const std::vector<const char*>& entries, const char* name,
                         const char* message) {
  ExpectRaise(
      [&] {
        const CzzArguments arguments = Parse(entries);
        if (name != nullptr) arguments.GetArgument(name);
      },
      2050, "zz_arguments", message);
}

TEST(ArgumentErrorsTest, ReportTooFewEntriesAndMissingNames) {
  ExpectArgumentError({"prog"}, nullptr, "Missing arguments, at least 2 arguments required");
  ExpectArgumentError({"prog", "x", "-a", "y"}, "p", "Argument -p is missing");
  ExpectArgumentError({"prog", "-a", "v"}, "A", "Argument -A is missing");
  ExpectArgumentError({"prog", "-a", "v"}, "", "Argument - is missing");
  ExpectArgumentError({"prog", "word"}, "2", "Argument -2 is missing");
}

TEST(ArgumentErrorsTest, UsesTheGivenPrefixAndMinimum) {
  const char* entries[] = {"prog", "/a", "v", "-b"};
  const CzzArguments arguments(4, entries, '/', 4);
  EXPECT_EQ(arguments.GetArgument("a"), "v");
  EXPECT_EQ(arguments.GetArgument("1"), "-b");
  try {
    CzzArguments tooFew(3, entries, '/', 4);
    ADD_FAILURE() << "three entries passed a minimum of four";
  } catch (const CzzException& error) {
    EXPECT_EQ(error.GetMessage(), "Missing arguments, at least 4 arguments required");
  }
}

}  // namespace
