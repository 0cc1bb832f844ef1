// The text value that every unit passes, returns and stores by value, and
// zzFormat, the printf-style formatting that makes every message and file text.

#ifndef KESTROVA_ZZ_STRING_H_
#define KESTROVA_ZZ_STRING_H_

#include <string>

class CzzString : public std::string {
 public:
  CzzString() = default;
  // A null pointer gives the empty text, so no caller can hand a null to std::string.
  CzzString(const char* text);  // NOLINT(google-explicit-constructor): texts convert freely
  CzzString(std::string text);  // NOLINT(google-explicit-constructor)
  CzzString(const CzzString&) = default;
  CzzString(CzzString&&) noexcept = default;
  CzzString& operator=(const CzzString&) = default;
  CzzString& operator=(CzzString&&) noexcept = default;
  virtual ~CzzString();
};

// Formats printf-style into a new text. A null format gives the empty text; a
// result of any length is returned whole, never cut.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
CzzString
zzFormat(const char* format, ...);

#endif  // KESTROVA_ZZ_STRING_H_
