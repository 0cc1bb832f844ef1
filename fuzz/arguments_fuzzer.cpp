// Fuzzes the argument table with arbitrary command lines: the input, split at
// NUL bytes, is the list of entries the command gets, with the prefix and the
// minimum count the command uses.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "zz/zz_arguments.h"
#include "zz/zz_exception.h"

namespace {

const char kPrefix = '-';
const int kMinimumCount = 2;

// What the tables must hold: each name is there and reads back its value,
// entry 0 is the image, and an entry that is no option is stored at its place
// unchanged, whether as an option's value or as a numbered entry; and what
// the readings must: every entry after entry 0, in order.
void CheckTables(const CzzArguments& arguments, const char* const* entries, int count) {
  for (const auto& [name, value] : arguments.GetNameTable()) {
    Require(arguments.GetArgument(name) == value && arguments.HasArgument(name));
  }
  const auto& positions = arguments.GetPositionTable();
  Require(positions.at(0) == entries[0]);
  for (int place = 1; place < count; ++place) {
    if (entries[place][0] != kPrefix) Require(positions.at(place) == entries[place]);
  }
  for (const auto& [place, value] : positions) Require(place >= 0 && place < count);
  // The readings, each with the value it took, give back the entries in order.
  std::vector<CzzString> replayed;
  for (const CzzArguments::Reading& reading : arguments.GetReadings()) {
    Require(reading.isOption == (reading.entry[0] == kPrefix));
    replayed.push_back(reading.entry);
    if (reading.value) replayed.push_back(*reading.value);
  }
  Require(replayed == std::vector<CzzString>(entries + 1, entries + count));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  std::vector<const char*> entries;
  while (!input.empty()) entries.push_back(input.TakeCString());
  const int count = static_cast<int>(entries.size());
  entries.push_back(nullptr);  // as argv ends
  try {
    const CzzArguments arguments(count, entries.data(), kPrefix, kMinimumCount);
    CheckTables(arguments, entries.data(), count);
  } catch (const CzzException& error) {
    Require(count < kMinimumCount && error.GetCode() == 2050);
  }
  return 0;
}
