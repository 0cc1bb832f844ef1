/*
 * Builds both argument tables in one pass over the command line, inside the constructor.
 * GetArgument and HasArgument afterwards only search names_. The minimum count is checked before
 * entry 0 is read, and Store writes each value into both tables.
 */
#include "zz_arguments.h"

#include <utility>

#include "zz_failures.h"

namespace {
const char kUnit[] = "zz_arguments";
}  // namespace

CzzArguments::CzzArguments(int entryCount, const char* const* entries, char prefix,
                           int minimumCount)
    : entry_count_(entryCount), prefix_(prefix), minimum_count_(minimumCount) {
  if (entry_count_ < minimum_count_) {
    throw failures::MissingArguments({kUnit, __LINE__}, minimum_count_);
  }
  Store(0, "image", entries[0]);

  // Numbered entries count from 1, apart from their place. For "prog -a app x -v" with prefix '-':
  // a takes app at place 2, x is "1" at place 3, and v gets an empty value at place 4.
  int ordinal = 1;
  for (int place = 1; place < entry_count_; ++place) {
    const char* entry = entries[place];
    // An empty entry starts with its terminator rather than the prefix, so it counts as a numbered
    // entry or as an option's value.
    if (entry[0] != prefix_) {
      Store(place, zzFormat("%d", ordinal++), entry);
      readings_.push_back({entry, false, std::nullopt});
      continue;
    }
    const CzzString name(entry + 1);
    // An entry that starts with the prefix is never a value, so "-n -5" is two options.
    if (place + 1 < entry_count_ && entries[place + 1][0] != prefix_) {
      ++place;
      Store(place, name, entries[place]);
      readings_.push_back({entry, true, CzzString(entries[place])});
    } else {
      Store(place, name, CzzString());
      readings_.push_back({entry, true, std::nullopt});
    }
  }
}

CzzArguments::~CzzArguments() = default;

CzzString CzzArguments::GetArgument(const CzzString& name) const { return FindArgument(name); }

bool CzzArguments::HasArgument(const CzzString& name) const {
  return names_.find(name) != names_.end();
}

CzzString CzzArguments::FindArgument(const CzzString& name) const {
  const auto found = names_.find(name);
  if (found == names_.end()) {
    throw failures::MissingArgument({kUnit, __LINE__}, prefix_, name);
  }
  return found->second;
}

void CzzArguments::Store(int place, const CzzString& name, const CzzString& value) {
  // A later entry of the same place or name replaces the earlier one.
  positions_[place] = value;
  names_[name] = value;
}
