// CzzArguments reads a command line once into tables of values by name and by
// place: an entry that starts with the prefix character is an option whose value
// is the next entry, unless that one is an option too; other entries are numbered.

#ifndef KESTROVA_ZZ_ARGUMENTS_H_
#define KESTROVA_ZZ_ARGUMENTS_H_

#include <map>

#include "zz_string.h"

class CzzArguments {
 public:
  // Raises CzzException 2050 when there are fewer than minimumCount entries.
  CzzArguments(int entryCount, const char* const* entries, char prefix, int minimumCount);
  virtual ~CzzArguments();

  // The value of an option name without its prefix, of "image" (entry 0) or of a
  // decimal ordinal ("1" for the first non-option entry). Raises 2050 when absent.
  CzzString GetArgument(const CzzString& name) const;
  // Whether the command line holds the name, with a value or without.
  bool HasArgument(const CzzString& name) const;

  const std::map<int, CzzString>& GetPositionTable() const { return positions_; }
  const std::map<CzzString, CzzString>& GetNameTable() const { return names_; }

 private:
  CzzString FindArgument(const CzzString& name) const;
  void Store(int place, const CzzString& name, const CzzString& value);

  int entry_count_;
  char prefix_;
  int minimum_count_;
  std::map<int, CzzString> positions_;
  std::map<CzzString, CzzString> names_;
};

#endif  // KESTROVA_ZZ_ARGUMENTS_H_
