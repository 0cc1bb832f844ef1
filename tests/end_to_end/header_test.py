"""The header: its text for each record, and where it can't be written."""

import os
import shutil
import subprocess

from .helpers import (FIRST_HEADER, PLATFORM, ProjectTestCase, denied_reason, header, lines,
                      missing_reason, new_record, record, run_with_errors, success, system_reason)


class VersionHeaderTest(ProjectTestCase):

    def test_first_header(self):
        self.stamp()
        self.assertEqual(self.read("kestrova.h"), lines(FIRST_HEADER))

    def test_headers_of_edited_records(self):
        cases = [
            (record("Foo", (1, 2, 3, 41), (2, 0, 0, 41)), (1, 2, 3, 42), (2, 0, 0, 42)),
            (record("Foo", (1, 100, 7, 9999), (3, 100, 5, 12344)),
             (1, 100, 7, 10000), (3, 100, 5, 12345)),
        ]
        for text, file_version, product_version in cases:
            with self.subTest(file_version=file_version):
                self.write("Foo.kestrova", text)
                self.write("kestrova.h", "#define HAND_EDIT 1\n")
                output, status = self.stamp()
                self.assert_run(output, status,
                                success("Foo", file_version, product_version,
                                        self.joined("kestrova.h")), 0)
                self.assertEqual(self.read("kestrova.h"), header(file_version, product_version))

    def test_the_example_header_reads_as_written(self):
        self.write("Foo.kestrova", record("Foo", (1, 2, 3, 41), (2, 0, 0, 41)))
        self.stamp()
        text = self.read("kestrova.h")
        self.assertIn(lines('static char build_info[] = "$Revision: 2.00.0042 $";\n'), text)
        self.assertIn(lines('#define F_VER_STR\t\t"1.02.0042\\0"\n'), text)
        self.assertIn(lines('#define P_VER_STR\t\t"2.0\\0"\n'), text)

    def test_two_applications_share_the_header(self):
        self.write("Bar.kestrova", record("Bar", (4, 0, 0, 6), (5, 0, 0, 6)))
        self.stamp("Foo")
        self.stamp("Bar")
        self.assertEqual(self.read("kestrova.h"), header((4, 0, 0, 7), (5, 0, 0, 7)))
        self.assertEqual(self.read("Foo.kestrova"), record("Foo", (1, 0, 0, 1), (1, 0, 0, 1)))

    def test_c_and_cpp_sources_include_it_without_a_warning(self):
        self.write("Foo.kestrova", record("Foo", (1, 2, 3, 41), (2, 0, 0, 41)))
        self.stamp()
        using = """#include "kestrova.h"
#include "kestrova.h"
#include <stdio.h>
int main(void) {
  printf("%d %s %s %s\\n", F_VER_BUILD, F_VER_STR, P_VER_STR, build_info);
  return 0;
}
"""
        # The man page's example: most files that include the header leave
        # build_info unused, which GCC warns about unless it is marked.
        unused = """#include "kestrova.h"

const char *program_version(void) { return F_VER_STR; }
"""
        for compiler, extension in [("gcc", ".c"), ("g++", ".cpp"), ("clang", ".c"),
                                    ("clang++", ".cpp")]:
            for name, program in [("using", using), ("unused", unused)]:
                with self.subTest(compiler=compiler, source=name):
                    if not shutil.which(compiler):
                        self.skipTest("no %s" % compiler)
                    source = self.path(name + extension)
                    self.write(name + extension, program)
                    binary = source + ".bin"
                    compiled = subprocess.run(
                        [compiler, "-Wall", "-Wextra", "-Wpedantic", "-Werror", "-I", self.project,
                         "-o", binary] + ([] if name == "using" else ["-c"]) + [source],
                        capture_output=True, text=True, check=False)
                    self.assertEqual(compiled.returncode, 0, compiled.stderr)
                    if name == "using":
                        printed = subprocess.run([binary], capture_output=True, text=True,
                                                 check=True)
                        self.assertEqual(printed.stdout,
                                         "42 1.02.0042 2.0 $Revision: 2.00.0042 $\n")

    def test_a_missing_project_directory(self):
        missing = self.project_argument(self.path("missing"))
        result = run_with_errors("-a", "Foo", "-p", missing)
        self.assert_failure(result, "Couldn't open file %s/kestrova.h" % missing, 4711,
                            missing_reason())
        self.assertEqual(os.listdir(self.project), [])

    def test_a_project_path_that_names_a_file(self):
        self.write("file", "mine")
        file = self.project_argument(self.path("file"))
        not_a_directory = system_reason("Not a directory", "Directory name invalid")
        result = run_with_errors("-a", "Foo", "-p", file)
        self.assert_failure(result, "Couldn't open file %s/kestrova.h" % file, 4711,
                            not_a_directory)
        result = run_with_errors("-n", "-a", "Foo", "-p", file)
        self.assert_failure(result, "Couldn't open file %s (r)"
                            % self.joined("Foo.kestrova", project=self.path("file")), 2053,
                            not_a_directory)
        self.assertEqual(self.read("file"), "mine")
        self.assertEqual(os.listdir(self.project), ["file"])

    def test_an_application_name_too_long_for_the_file_system(self):
        if PLATFORM.windows:
            self.skipTest("Windows bounds the whole path, not one name in it")
        name = "L" * 300
        for arguments in [("-a", name), ("-n", "-a", name)]:
            with self.subTest(arguments[0]):
                result = run_with_errors(*arguments, "-p", self.project_argument())
                self.assert_failure(result, "Couldn't open file %s (r)"
                                    % self.joined(name + ".kestrova"), 2053, "File name too long")
                self.assertEqual(self.listing(), [])

    def test_a_directory_in_place_of_the_header(self):
        os.mkdir(self.path("kestrova.h"))
        self.assert_failure(self.stamp_with_errors(),
                            "Couldn't open file %s/kestrova.h" % self.project_argument(), 4711,
                            system_reason("Is a directory", "Access denied"))
        self.assertEqual(self.read("Foo.kestrova"), new_record("Foo"))
        self.assertEqual(self.listing(), ["Foo.kestrova", "kestrova.h"])

    def test_a_read_only_header(self):
        self.write("Foo.kestrova", record("Foo", (1, 0, 0, 3), (1, 0, 0, 3)))
        self.write("kestrova.h", "earlier")
        os.chmod(self.path("kestrova.h"), 0o444)
        self.assert_failure(self.stamp_unprivileged(),
                            "Couldn't open file %s/kestrova.h" % self.project_argument(), 4711,
                            denied_reason())
        self.assertEqual(self.read("Foo.kestrova"), record("Foo", (1, 0, 0, 3), (1, 0, 0, 3)))
        self.assertEqual(self.read("kestrova.h"), "earlier")
