// CzzArguments reads a command line once into tables of values by name and by
// place: an entry that starts with the prefix character is an option whose value
// is the next entry, unless that one is an option too; other entries are numbered.
// It also keeps the entries in the order read, so a caller can name each one.

#ifndef KESTROVA_ZZ_ARGUMENTS_H_
#define KESTROVA_ZZ_ARGUMENTS_H_

#include <map>
#include <optional>
#include <vector>

#include "zz_string.h"

class CzzArguments {
 public:
  // One entry after entry 0 as it was read: an option with the entry it took
  // as its value, if any, or an entry that no option took.
  struct Reading {
    // The entry as given: an option with its prefix, or the entry itself.
    CzzString entry;
    bool isOption;
    std::optional<CzzString> value;
  };

  // Raises CzzException kArgument when there are fewer than minimumCount entries.
  CzzArguments(int entryCount, const char* const* entries, char prefix, int minimumCount);
  virtual ~CzzArguments();

  // The value of an option name without its prefix, of "image" (entry 0) or of a
  // decimal ordinal ("1" for the first non-option entry). Raises kArgument when absent.
  CzzString GetArgument(const CzzString& name) const;
  // Whether the command line holds the name, with a value or without.
  bool HasArgument(const CzzString& name) const;

  const std::map<int, CzzString>& GetPositionTable() const { return positions_; }
  const std::map<CzzString, CzzString>& GetNameTable() const { return names_; }
  // Every entry after entry 0 in command-line order, repeated ones too: the
  // tables keep only the last value of a name and can't tell an option named
  // "1" from the first numbered entry.
  const std::vector<Reading>& GetReadings() const { return readings_; }

 private:
  CzzString FindArgument(const CzzString& name) const;
  void Store(int place, const CzzString& name, const CzzString& value);

  int entry_count_;
  char prefix_;
  int minimum_count_;
  std::map<int, CzzString> positions_;
  std::map<CzzString, CzzString> names_;
  std::vector<Reading> readings_;
};

#endif  // KESTROVA_ZZ_ARGUMENTS_H_
