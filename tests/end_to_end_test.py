#!/usr/bin/env python3
"""Runs the end-to-end tests of tests/end_to_end/: every class of every area's
module, or those that the command line names after the options of the build
under test, by the class's name alone, as CTest does:

    end_to_end_test.py --kestrova build/kestrova --version 1.2.3 OptionTest
"""

import glob
import importlib
import os
import sys
import types
import unittest

AREAS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "end_to_end")
SKIPPED = 77  # the exit status when every test skipped, for CTest to show


def every_test_class():
    """A module that holds the test classes of every area, where unittest finds
    each by its name alone."""
    tests = types.ModuleType("end_to_end")
    for path in sorted(glob.glob(os.path.join(AREAS, "*_test.py"))):
        area = importlib.import_module("end_to_end." + os.path.basename(path)[:-len(".py")])
        for name, value in vars(area).items():
            if (isinstance(value, type) and issubclass(value, unittest.TestCase) and
                    value.__module__ == area.__name__):
                setattr(tests, name, value)
    return tests


def main():
    # The tests leave the source tree as they found it: no compiled modules.
    sys.dont_write_bytecode = True
    tests = every_test_class()
    arguments = importlib.import_module("end_to_end.helpers").UNITTEST_ARGUMENTS
    result = unittest.main(module=tests, argv=[sys.argv[0]] + arguments, verbosity=2,
                           exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.testsRun == len(result.skipped):
        sys.exit(SKIPPED)


if __name__ == "__main__":
    main()
