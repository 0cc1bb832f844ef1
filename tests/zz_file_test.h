// What the tests of the file wrapper share: a check that an action raises the
// wrapper's exception with a given code and message.

#ifndef KESTROVA_TESTS_ZZ_FILE_TEST_H_
#define KESTROVA_TESTS_ZZ_FILE_TEST_H_

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "zz/zz_exception.h"
#include "zz/zz_file.h"

// Runs action and checks that it raises code with message.
inline void ExpectRaise(const std::function<void()>& action, int code, const std::string& message) {
  try {
    action();
    ADD_FAILURE() << "nothing raised, expected " << code;
  } catch (const CzzException& error) {
    EXPECT_EQ(error.GetCode(), code);
    EXPECT_EQ(error.GetMessage(), message);
    EXPECT_EQ(error.GetUnit(), "zz_file");
  }
}

#endif  // KESTROVA_TESTS_ZZ_FILE_TEST_H_
