// A check that an action raises the system's exception, shared by the tests of
// every unit that raises one: its code, the unit that raised it and its message.

#ifndef KESTROVA_TESTS_EXPECT_RAISE_H_
#define KESTROVA_TESTS_EXPECT_RAISE_H_

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "zz/zz_exception.h"

inline void ExpectRaise(const std::function<void()>& action, int code, const std::string& unit,
                        const std::string& message) {
  try {
    action();
    ADD_FAILURE() << "nothing raised, expected " << code << " " << message;
  } catch (const CzzException& error) {
    EXPECT_EQ(error.GetCode(), code);
    EXPECT_EQ(error.GetUnit(), unit);
    EXPECT_EQ(error.GetMessage(), message);
  }
}

#endif  // KESTROVA_TESTS_EXPECT_RAISE_H_
