// Names of the cases of parameterised tests, made from their descriptions, so
// that a case keeps its name from build to build and says what it checks.

#ifndef KESTROVA_TESTS_TEST_CASE_NAME_H_
#define KESTROVA_TESTS_TEST_CASE_NAME_H_

#include <cctype>
#include <string>

// "a record's missing key" gives "a_records_missing_key": letters and digits
// are kept, apostrophes dropped, and anything else between words becomes one
// underscore, the only other character a test name may hold.
inline std::string TestCaseName(const std::string& description) {
  std::string name;
  bool separated = false;
  for (const char c : description) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
      if (separated && !name.empty()) name += '_';
      name += c;
      separated = false;
    } else if (c != '\'') {
      separated = true;
    }
  }
  return name;
}

#endif  // KESTROVA_TESTS_TEST_CASE_NAME_H_
