#include "zz/zz_failures.h"

#include <gtest/gtest.h>

#include <exception>
#include <fstream>
#include <map>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

struct TableRow {
  int shell;
  std::string meaning;
};

// The rows of the README's table of exit codes, by code: "| code | shell |
// meaning |", each cell trimmed.
std::map<int, TableRow> ReadExitCodeTable() {
  std::ifstream readme(KESTROVA_README_PATH);
  EXPECT_TRUE(readme) << "can't read " << KESTROVA_README_PATH;
  std::map<int, TableRow> rows;
  std::string line;
  bool inSection = false;
  while (std::getline(readme, line)) {
    if (line.rfind("## ", 0) == 0) inSection = line == "## Exit codes";
    if (!inSection || line.rfind("| ", 0) != 0) continue;
    std::istringstream cells(line.substr(2));
    std::string code;
    std::string shell;
    std::string meaning;
    std::getline(cells, code, '|');
    std::getline(cells, shell, '|');
    std::getline(cells, meaning);
    // The heading and the line under it hold no code.
    if (code.find_first_of("0123456789") == std::string::npos) continue;
    const std::size_t end = meaning.rfind(" |");
    meaning = meaning.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    EXPECT_EQ(rows.count(std::stoi(code)), 0u) << "the table names " << code << " twice";
    rows[std::stoi(code)] = {std::stoi(shell), meaning};
  }
  return rows;
}

TEST(FailuresTest, TheReadmesTableOfExitCodesNamesEveryStatusAndNoOther) {
  std::map<int, TableRow> rows = ReadExitCodeTable();
  ASSERT_FALSE(rows.empty()) << "no table under \"## Exit codes\" in " << KESTROVA_README_PATH;
  for (const failures::StatusMeaning& status : failures::kStatusMeanings) {
    const auto row = rows.find(status.status);
    if (row == rows.end()) {
      ADD_FAILURE() << "the table lacks " << status.status << ", " << status.meaning;
      continue;
    }
    // A POSIX shell sees the status's low eight bits.
    EXPECT_EQ(row->second.shell, status.status & 0xFF) << status.status;
    EXPECT_EQ(row->second.meaning.rfind(status.meaning, 0), 0u)
        << status.status << " means \"" << status.meaning << "\" but the table says \""
        << row->second.meaning << "\"";
    rows.erase(row);
  }
  for (const auto& [code, row] : rows) {
    ADD_FAILURE() << "the table names " << code << ", which no failure has: " << row.meaning;
  }
}

TEST(FailuresTest, EveryFailureEndsWithTheStatusItsKindNames) {
  const failures::Site site{"zz_failures_test", __LINE__};
  const platform::SystemError none;
  const struct {
    CzzException error;
    failures::Status status;
  } cases[] = {
      {failures::MissingArguments(site, 2), failures::kArgument},
      {failures::UnopenableFile(site, "p/a", "rb", none), failures::kUnopenableFile},
      {failures::NotOpen(site, "p/a"), failures::kNotOpen},
      {failures::UnwritableFile(site, "p/a", none), failures::kUnwritableFile},
      {failures::LockFileKeptVanishing(site, "p"), failures::kUnlockable},
      {failures::NoCommitNamed(site, "p"), failures::kUnreadableRepository},
      {failures::GitEndedBySignal(site, "p", 9), failures::kUnreadableRepository},
      {failures::RefusedLink(site, "p/a"), failures::kRefusedLink},
      {failures::NoFileToRead(site), failures::kArgument},
      {failures::UnreadFile(site, "p/a", none), failures::kUnreadFile},
      {failures::UnreadFile(site, "p/a", "a directory"), failures::kUnreadFile},
      {failures::DamagedFile(site, "p/a", "cut short"), failures::kDamagedFile},
      {failures::UnwritableHeader(site, "p", "kestrova.h", none), failures::kUnwritableHeader},
      {failures::BuildOverflow(site, "p/a"), failures::kBuildOverflow},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.GetCode(), c.status) << c.error.GetMessage();
    EXPECT_EQ(c.error.GetUnit(), "zz_failures_test");
  }
}

// A value that could end the message's line or pass for its quote shows
// escaped, so the message shows exactly what the variable holds.
TEST(FailuresTest, ABuildNumberVariableShowsItsValueEscaped) {
  EXPECT_EQ(failures::NoBuildNumberInVariable({"t", 1}, "BUILD", " 7\"\\\n\xC3").GetMessage(),
            "Environment variable BUILD of -e takes a build number from 0 to 2147483647, not "
            "\" 7\\\"\\\\\\x0A\\xC3\"");
}

// Exceptions that carry no code of the system's say what they are instead.
TEST(FailuresTest, AnUnexpectedFailureNamesItsKind) {
  EXPECT_EQ(failures::Unexpected(std::make_exception_ptr(std::bad_alloc())).message,
            std::string("Out of memory: ") + std::bad_alloc().what());
  EXPECT_EQ(failures::Unexpected(std::make_exception_ptr(std::length_error("too long"))).message,
            "Unexpected error: too long");
  const failures::UnraisedFailure unknown = failures::Unexpected(std::make_exception_ptr(42));
  EXPECT_EQ(unknown.message, "Unexpected error of an unknown kind");
  EXPECT_EQ(unknown.status, failures::kUnexpected);
}

}  // namespace
