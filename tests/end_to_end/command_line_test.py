"""The command line: -a and -p, the options beside them, their checks and
what each option does."""

import os
import random
import shutil
import subprocess

from .helpers import (PLATFORM, VERSION, ProjectTestCase, banner, become, denied_reason, failure,
                      finish, finish_in_turn, header, lines, missing_reason, new_record, nobody, reason_line,
                      record, run, run_with_errors, start, success, system_reason,
                      unprivileged_copy)


HELP = """Usage: kestrova -a {app} -p {path} [-o {path}] [--header {name}]
                [-b {build} | -e {var}]
                [--file-version {version}] [--product-version {version}]
                [-g] [--mark] [-q] [--json]
       kestrova --keep-build -a {app} -p {path} [--file-version {version}]
                [--product-version {version}] [-q] [--json]
       kestrova -n -a {app} -p {path} [-o {path}] [--header {name}] [-g] [--json]
       kestrova --what {file}... [--json]

-a {app}    application/projname: the record is {app}.kestrova
-p {path}   path to project: holds the record and, without -o, the header
-o {path}   write the header kestrova.h into this directory instead
--header {name}
            name the header {name} instead of kestrova.h
-b {build}  set both build numbers to {build} (0 to 2147483647), don't count up
-e {var}    as -b, with the value of the environment variable {var} when the run
            runs; count up when it is unset or empty
--file-version {major.minor.revision}
            set the file version to these three numbers, as a release does
--product-version {major.minor.revision}
            set the product version to these three numbers
-g          also write the git commit of the project directory into the header
--mark      also write the build mark into the header, for the one source that
            defines KESTROVA_MARK before it includes the header
--keep-build
            set the versions only: count no build and write no header
-n          show the version as it stands: count up and write nothing
-q          print nothing when the run succeeds
--what {file}...
            print the build marks of each file, and a Windows program's version
            resource: its name, then the application and versions of each
--json      print the result as one JSON object instead of the lines
-h, --help  print this help
--version   print kestrova's version
"""


class CommandLineTest(ProjectTestCase):

    def test_missing_arguments(self):
        cases = [
            ([], "Missing arguments, at least 2 arguments required"),
            (["-a", "Foo"], "Argument -p is missing"),
            (["-p", self.project], "Argument -a is missing"),
            (["word"], "Argument -a is missing"),
            (["-A", "Foo", "-p", self.project], "Argument -a is missing"),
            # A missing option goes before an unknown one.
            (["-x", "-p", self.project], "Argument -a is missing"),
            (["-a", "Foo", "-B", "5"], "Argument -p is missing"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                output, status = run(*arguments)
                self.assert_run(output, status, failure(message), 2050)
                self.assertEqual(os.listdir(self.project), [])

    def test_options_in_either_order(self):
        header_path = self.joined("kestrova.h")
        output, status = run("-p", self.project_argument(), "-a", "Foo")
        self.assert_run(output, status, success("Foo", (1, 0, 0, 1), (1, 0, 0, 1), header_path), 0)
        output, status = run("-a", "Foo", "-p", self.project_argument())
        self.assert_run(output, status, success("Foo", (1, 0, 0, 2), (1, 0, 0, 2), header_path), 0)

    def test_names_that_are_no_file_names_are_refused(self):
        cases = [
            (["-a", "", "-p", self.project_argument()], "be empty"),
            (["-a", "-p", self.project_argument()], "be empty"),
            (["-a", "../x", "-p", self.project_argument()], "hold a path separator"),
            (["-a", "sub/x", "-p", self.project_argument()], "hold a path separator"),
            (["-a", "sub\\x", "-p", self.project_argument()], "hold a path separator"),
            (["-a", "Foo\nBar", "-p", self.project_argument()], "hold a line break"),
            (["-a", "Foo\r", "-p", self.project_argument()], "hold a line break"),
        ]
        for arguments, what in cases:
            with self.subTest(arguments=arguments):
                output, status = run(*arguments)
                self.assert_run(output, status, failure("Argument -a can't " + what), 2050)
                self.assertEqual(os.listdir(self.project), [])


class OptionTest(ProjectTestCase):
    """The options beside -a and -p, in a project directory and a directory for
    headers side by side."""

    def setUp(self):
        super().setUp()
        self.projects = self.path("project")
        self.headers = self.path("headers")

    def fresh(self, files):
        """Empty project and header directories, then the files: a path under
        the test's directory maps to its text, to (text, mode), or, ending with
        a separator, to None for a directory."""
        for name in os.listdir(self.project):
            shutil.rmtree(self.path(name))
        os.mkdir(self.projects)
        os.mkdir(self.headers)
        for name, content in files.items():
            if content is None:
                os.mkdir(self.path(name))
                continue
            text, mode = content if isinstance(content, tuple) else (content, None)
            self.write(name, text)
            if mode is not None:
                os.chmod(self.path(name), mode)

    def tree(self):
        """Every file and directory under the test's directory, as fresh takes them."""
        found = {}
        for root, directories, files in os.walk(self.project):
            folder = os.path.relpath(root, self.project).replace(os.sep, "/")
            prefix = "" if folder == "." else folder + "/"
            found.update({prefix + name + "/": None for name in directories})
            found.update({prefix + name: self.read(prefix + name) for name in files})
        return found

    def test_command_lines(self):
        project, headers, missing = self.projects, self.headers, self.path("missing")
        p, h, m = (self.project_argument(folder) for folder in (project, headers, missing))
        in_project = self.joined("kestrova.h", project)
        in_headers = self.joined("kestrova.h", headers)
        edited = record("Foo", (1, 2, 3, 7), (2, 0, 0, 9))
        help_output = banner() + lines(HELP)
        bad_build = failure("Argument -b takes a build number from 0 to 2147483647")

        def stamped(file_version, product_version, header_folder="project"):
            """The files of a run that stamped these versions."""
            files = {"project/Foo.kestrova": record("Foo", file_version, product_version),
                     "project/kestrova.lock": "",
                     header_folder + "/kestrova.h": header(file_version, product_version)}
            if header_folder != "project":
                files[header_folder + "/kestrova.lock"] = ""
            return files

        first = stamped((1, 0, 0, 1), (1, 0, 0, 1))
        # Rows: what, arguments, files before, output, status, files after.
        cases = [
            ("-h", ["-h"], {}, help_output, 0, {}),
            ("--help", ["--help"], {}, help_output, 0, {}),
            ("help goes before a run", ["-a", "Foo", "-p", p, "-h"], {}, help_output, 0, {}),
            ("--version", ["--version"], {}, lines("kestrova %s\n" % VERSION), 0, {}),
            ("a quiet run", ["-q", "-a", "Foo", "-p", p], {}, "", 0, first),
            ("a quiet run that fails", ["-a", "Foo", "-p", m, "-q"], {},
             failure("Couldn't open file %s/kestrova.h" % m), 4711, {}),
            ("-b sets both builds", ["-a", "Foo", "-p", p, "-b", "41"],
             {"project/Foo.kestrova": edited},
             success("Foo", (1, 2, 3, 41), (2, 0, 0, 41), in_project), 0,
             stamped((1, 2, 3, 41), (2, 0, 0, 41))),
            ("-b 0 on a new record", ["-b", "0", "-a", "Foo", "-p", p], {},
             success("Foo", (1, 0, 0, 0), (1, 0, 0, 0), in_project), 0,
             stamped((1, 0, 0, 0), (1, 0, 0, 0))),
            ("-b sets a build that can't be counted up",
             ["-a", "Foo", "-p", p, "-b", "2147483647"],
             {"project/Foo.kestrova": "[Foo]\nfile_build=2147483647\n"},
             success("Foo", (1, 0, 0, 2147483647), (1, 0, 0, 2147483647), in_project), 0,
             stamped((1, 0, 0, 2147483647), (1, 0, 0, 2147483647))),
            ("-b with leading zeros", ["-a", "Foo", "-p", p, "-b", "0042"], {},
             success("Foo", (1, 0, 0, 42), (1, 0, 0, 42), in_project), 0,
             stamped((1, 0, 0, 42), (1, 0, 0, 42))),
            ("-b without a value", ["-a", "Foo", "-p", p, "-b"], {}, bad_build, 2050, {}),
            ("-b with -n", ["-n", "-a", "Foo", "-p", p, "-b", "5"], {},
             failure("Arguments -b and -n can't be combined"), 2050, {}),
            ("-n on a missing record", ["-n", "-a", "Foo", "-p", p], {},
             success("Foo", (1, 0, 0, 0), (1, 0, 0, 0), in_project), 0, {}),
            ("-n on an edited record",
             ["-a", "Foo", "-n", "-p", p],
             {"project/Foo.kestrova": "; ours\r\n[foo]\r\nFILE_MAJOR = 2\r\n"
                                      "file_build=2147483647\r\nproduct_build=0x29\r\n"},
             success("Foo", (2, 0, 0, 2147483647), (1, 0, 0, 41), in_project), 0,
             {"project/Foo.kestrova": "; ours\r\n[foo]\r\nFILE_MAJOR = 2\r\n"
                                      "file_build=2147483647\r\nproduct_build=0x29\r\n"}),
            ("-n on a read-only record", ["-n", "-a", "Foo", "-p", p],
             {"project/Foo.kestrova": (edited, 0o444)},
             success("Foo", (1, 2, 3, 7), (2, 0, 0, 9), in_project), 0,
             {"project/Foo.kestrova": edited}),
            ("-n on a directory in the record's place", ["-n", "-a", "Foo", "-p", p],
             {"project/Foo.kestrova/": None},
             failure("Couldn't open file %s (r)" % self.joined("Foo.kestrova", project)), 2053,
             {"project/Foo.kestrova/": None}),
            ("-n in a missing project directory", ["-n", "-a", "Foo", "-p", m], {},
             failure("Couldn't open file %s (r)" % self.joined("Foo.kestrova", missing)), 2053,
             {}),
            ("-n with -o to a missing directory", ["-n", "-a", "Foo", "-p", p, "-o", m],
             {"project/Foo.kestrova": edited},
             failure("Couldn't open file %s/kestrova.h" % m), 4711,
             {"project/Foo.kestrova": edited}),
            ("-n with -o to a file", ["-n", "-a", "Foo", "-p", p, "-o", h + "/file"],
             {"project/Foo.kestrova": edited, "headers/file": "x"},
             failure("Couldn't open file %s/file/kestrova.h" % h), 4711,
             {"project/Foo.kestrova": edited, "headers/file": "x"}),
            ("-n names the header of -o", ["-n", "-a", "Foo", "-p", p, "-o", h],
             {"project/Foo.kestrova": edited},
             success("Foo", (1, 2, 3, 7), (2, 0, 0, 9), in_headers), 0,
             {"project/Foo.kestrova": edited}),
            ("-n -q", ["-n", "-q", "-a", "Foo", "-p", p], {"project/Foo.kestrova": edited}, "",
             0, {"project/Foo.kestrova": edited}),
            ("-o", ["-a", "Foo", "-p", p, "-o", h], {},
             success("Foo", (1, 0, 0, 1), (1, 0, 0, 1), in_headers), 0,
             stamped((1, 0, 0, 1), (1, 0, 0, 1), "headers")),
            ("-o to a missing directory", ["-a", "Foo", "-p", p, "-o", m], {},
             failure("Couldn't open file %s/kestrova.h" % m), 4711, {}),
            ("-o to a directory with a directory in the header's place",
             ["-a", "Foo", "-p", p, "-o", h], {"headers/kestrova.h/": None},
             failure("Couldn't open file %s/kestrova.h" % h), 4711,
             {"project/Foo.kestrova": new_record("Foo"), "project/kestrova.lock": "",
              "headers/kestrova.h/": None, "headers/kestrova.lock": ""}),
            ("-o to the project directory by another path",
             ["-a", "Foo", "-p", p, "-o", p + PLATFORM.separator + "."], {},
             success("Foo", (1, 0, 0, 1), (1, 0, 0, 1),
                     self.joined("kestrova.h", project + "/.")), 0, first),
            ("-q, -b and -o together", ["-q", "-b", "7", "-o", h, "-a", "Foo", "-p", p],
             {"project/Foo.kestrova": edited}, "", 0,
             stamped((1, 2, 3, 7), (2, 0, 0, 7), "headers")),
        ] + [
            ("-b " + value, ["-a", "Foo", "-p", p, "-b", value], {}, bad_build, 2050, {})
            for value in ["abc", "-1", "2147483648", "99999999999999999999", "", "+5", " 5",
                          "5 ", "0x10", "1e3"]
        ]
        # The system's reasons on stderr, by the rows that fail with one.
        reasons = {
            "a quiet run that fails": missing_reason(),
            "-n on a directory in the record's place": system_reason("Is a directory",
                                                                     "Access denied"),
            "-n in a missing project directory": missing_reason(),
            "-n with -o to a missing directory": missing_reason(),
            "-n with -o to a file": system_reason("Not a directory",
                                                  "Directory name invalid"),
            "-o to a missing directory": missing_reason(),
            "-o to a directory with a directory in the header's place":
                system_reason("Is a directory", "Access denied"),
        }
        for what, arguments, before, expected_output, expected_status, after in cases:
            with self.subTest(what):
                self.fresh(before)
                output, errors, status = run_with_errors(*arguments)
                self.assert_run(output, status, expected_output, expected_status)
                self.assertEqual(errors, reason_line(reasons[what]) if what in reasons else "")
                self.assertEqual(self.tree(), dict({"project/": None, "headers/": None}, **after))

    def run_unprivileged(self, *arguments):
        """Runs kestrova as a user whom permissions bind, also when the tests run
        as root, with the whole test directory given to that user: (stdout,
        stderr, status)."""
        if os.geteuid() != 0:
            return run_with_errors(*arguments)
        user = nobody()
        if user is None:
            self.skipTest("root ignores permissions, and there is no user nobody to run as")
        for root, directories, files in os.walk(self.project):
            for name in [root] + [os.path.join(root, entry) for entry in directories + files]:
                os.chown(name, user.pw_uid, user.pw_gid)
        return run_with_errors(*arguments, before=become(user), kestrova=unprivileged_copy())

    def test_show_waits_while_a_run_replaces_the_record(self):
        if PLATFORM.windows:
            self.skipTest("the test holds the lock with flock")
        import fcntl
        self.write("Foo.kestrova", record("Foo", (1, 0, 0, 5), (1, 0, 0, 5)))
        with open(self.path("kestrova.lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            show = start("-n", "-a", "Foo", "-p", self.project_argument())
            with self.assertRaises(subprocess.TimeoutExpired):
                show.wait(timeout=0.5)
            # What the run that holds the lock would have written.
            self.write("Foo.kestrova", record("Foo", (1, 0, 0, 6), (1, 0, 0, 6)))
        self.assert_run(*finish(show), success("Foo", (1, 0, 0, 6), (1, 0, 0, 6),
                                               self.joined("kestrova.h")), 0)

    def test_show_an_unreadable_record(self):
        if PLATFORM.windows:
            self.skipTest("Windows has no attribute that denies reading: only an access control "
                          "list does, which these tests don't set up")
        self.fresh({"project/Foo.kestrova": (record("Foo", (1, 0, 0, 5), (1, 0, 0, 5)), 0o200)})
        result = self.run_unprivileged("-n", "-a", "Foo", "-p", self.projects)
        self.assert_failure(result, "Couldn't open file %s (r)"
                            % self.joined("Foo.kestrova", self.projects), 2053, denied_reason())

    def test_a_header_directory_that_cant_be_written(self):
        if PLATFORM.windows:
            self.skipTest("a read-only Windows directory still takes new files")
        self.fresh({"project/Foo.kestrova": record("Foo", (1, 0, 0, 5), (1, 0, 0, 5))})
        os.chmod(self.headers, 0o555)
        result = self.run_unprivileged("-a", "Foo", "-p", self.projects, "-o", self.headers)
        self.assert_failure(result, "Couldn't open file %s/kestrova.h" % self.headers, 4711,
                            denied_reason())
        self.assertEqual(self.tree(), {
            "project/": None, "headers/": None, "project/kestrova.lock": "",
            "project/Foo.kestrova": record("Foo", (1, 0, 0, 5), (1, 0, 0, 5))})

    def test_projects_that_share_a_header_directory_take_turns_there(self):
        self.fresh({"other/": None})
        runs = {"project": 10, "other": 10}
        commands = [folder for folder, count in runs.items() for _ in range(count)]
        random.shuffle(commands)
        processes = [start("-a", "Foo", "-p", self.project_argument(self.path(folder)),
                           "-o", self.project_argument(self.headers)) for folder in commands]
        # A run that wrote another's temporary header would fail to put its own
        # in place.
        for output, status in [finish_in_turn(process) for process in processes]:
            self.assertEqual(status, 0, output)
        last = header((1, 0, 0, 10), (1, 0, 0, 10))
        self.assertEqual(self.tree(), {
            "project/": None, "headers/": None, "other/": None,
            "project/Foo.kestrova": record("Foo", (1, 0, 0, 10), (1, 0, 0, 10)),
            "other/Foo.kestrova": record("Foo", (1, 0, 0, 10), (1, 0, 0, 10)),
            "project/kestrova.lock": "", "other/kestrova.lock": "",
            "headers/kestrova.lock": "", "headers/kestrova.h": last})


class MistypedCommandLineTest(ProjectTestCase):
    """A command line that holds anything but known options and their values
    stamps nothing, so that a mistyped option never passes as a build."""

    def snapshot(self):
        """Every file under the project directory with its bytes."""
        found = {}
        for root, _, files in os.walk(self.project):
            for name in files:
                with open(os.path.join(root, name), "rb") as file:
                    found[os.path.relpath(os.path.join(root, name), self.project)] = file.read()
        return found

    def test_each_mistyped_command_line_names_its_argument_and_changes_nothing(self):
        os.mkdir(self.path("include"))
        p, include = self.project_argument(), self.project_argument(self.path("include"))
        output, status = run("-a", "Foo", "-p", p, "-b", "41")
        self.assertEqual(status, 0, output)
        before = self.snapshot()
        # Rows: the arguments after -a Foo -p <project>, the message.
        cases = [
            (["-B", "500"], "Unknown argument -B"),
            (["-b417"], "Unknown argument -b417"),
            (["--build", "417"], "Unknown argument --build"),
            (["-x"], "Unknown argument -x"),
            (["-0", include], "Unknown argument -0"),
            (["-nq"], "Unknown argument -nq"),
            (["-n", "-q", "-nq"], "Unknown argument -nq"),
            (["-help"], "Unknown argument -help"),
            (["-version"], "Unknown argument -version"),
            (["-"], "Unknown argument -"),
            (["--"], "Unknown argument --"),
            (["-A", "Bar"], "Unknown argument -A"),
            (["stray"], "Unknown argument stray"),
            ([""], 'Unknown argument ""'),
            (["-b", "5", "6"], "Unknown argument 6"),
            (["-q", "word"], "Unknown argument word"),
            (["-n", include], "Unknown argument " + include),
            (["first", "-1", "second"], "Unknown argument first"),
            (["-o", include, "-o"], "Argument -o can't be empty"),
            (["-o"], "Argument -o can't be empty"),
            (["-o", ""], "Argument -o can't be empty"),
            (["-p"], "Argument -p can't be empty"),
            (["-p", ""], "Argument -p can't be empty"),
            (["-q", "-p", "", "-n"], "Argument -p can't be empty"),
        ]
        for extra, message in cases:
            with self.subTest(arguments=extra):
                output, status = run("-a", "Foo", "-p", p, *extra)
                self.assert_run(output, status, failure(message), 2050)
                self.assertEqual(self.snapshot(), before)
        # Before and after the project: a word that stands first, and -p without
        # a value at the very end.
        for arguments, message in [(["word", "-a", "Foo", "-p", p], "Unknown argument word"),
                                   (["-a", "Foo", "-p"], "Argument -p can't be empty"),
                                   (["-a", "Foo", "-p", "-o", include],
                                    "Argument -p can't be empty")]:
            with self.subTest(arguments=arguments):
                output, status = run(*arguments)
                self.assert_run(output, status, failure(message), 2050)
                self.assertEqual(self.snapshot(), before)

    def test_a_repeated_option_keeps_its_last_value(self):
        output, status = run("-a", "Bar", "-a", "Foo", "-p", self.project_argument(),
                             "-b", "3", "-b", "8", "-q", "-q")
        self.assert_run(output, status, "", 0)
        self.assertEqual(self.read("Foo.kestrova"), record("Foo", (1, 0, 0, 8), (1, 0, 0, 8)))
        self.assertEqual(self.listing(), ["Foo.kestrova", "kestrova.h"])


class BuildNumberVariableTest(ProjectTestCase):
    """-e takes the build number from an environment variable as the run runs."""

    VARIABLE = "KESTROVA_TEST_BUILD"

    def test_set_unset_empty_and_bad_values(self):
        edited = record("Foo", (2, 1, 0, 7), (3, 0, 0, 9))
        header_path = self.joined("kestrova.h")
        def bad(shown):
            return failure("Environment variable %s of -e takes a build number from 0 to "
                           "2147483647, not %s" % (self.VARIABLE, shown))
        # Rows: the variable's value (None: unset), output, status, versions after
        # (None: the record as it was, and no header).
        cases = [
            ("417", success("Foo", (2, 1, 0, 417), (3, 0, 0, 417), header_path), 0,
             ((2, 1, 0, 417), (3, 0, 0, 417))),
            ("0", success("Foo", (2, 1, 0, 0), (3, 0, 0, 0), header_path), 0,
             ((2, 1, 0, 0), (3, 0, 0, 0))),
            ("2147483647",
             success("Foo", (2, 1, 0, 2147483647), (3, 0, 0, 2147483647), header_path), 0,
             ((2, 1, 0, 2147483647), (3, 0, 0, 2147483647))),
            (None, success("Foo", (2, 1, 0, 8), (3, 0, 0, 10), header_path), 0,
             ((2, 1, 0, 8), (3, 0, 0, 10))),
            ("", success("Foo", (2, 1, 0, 8), (3, 0, 0, 10), header_path), 0,
             ((2, 1, 0, 8), (3, 0, 0, 10))),
        ] + [(value, bad('"%s"' % value), 2050, None)
             for value in ["abc", "-1", "2147483648", " 5", "5 ", "+5", "0x10", "4 17"]] + [
            # What would end the message's line, pass for its quote or not show
            # is escaped.
            ("4\n17", bad(r'"4\x0A17"'), 2050, None),
            ("\t5\r", bad(r'"\x095\x0D"'), 2050, None),
            ('5" or "6', bad(r'"5\" or \"6"'), 2050, None),
            ("a\\b\x7f", bad(r'"a\\b\x7F"'), 2050, None),
            ("\u00e4", bad(r'"\xC3\xA4"'), 2050, None),
        ]
        for value, expected_output, expected_status, versions in cases:
            with self.subTest(value=value):
                shutil.rmtree(self.project)
                os.mkdir(self.project)
                self.write("Foo.kestrova", edited)
                env = dict(os.environ)
                env.pop(self.VARIABLE, None)
                if value is not None:
                    env[self.VARIABLE] = value
                output, status = run("-a", "Foo", "-p", self.project_argument(),
                                     "-e", self.VARIABLE, env=env)
                self.assert_run(output, status, expected_output, expected_status)
                if versions is None:
                    self.assertEqual(self.listing(), ["Foo.kestrova"])
                    self.assertEqual(self.read("Foo.kestrova"), edited)
                else:
                    self.assertEqual(self.read("Foo.kestrova"), record("Foo", *versions))
                    self.assertEqual(self.read("kestrova.h"), header(*versions))

    def test_what_e_cant_be_given_with(self):
        env = dict(os.environ, **{self.VARIABLE: "5"})
        p = self.project_argument()
        cases = [
            (["-e"], "Argument -e takes the name of an environment variable"),
            (["-e", ""], "Argument -e takes the name of an environment variable"),
            (["-e", "A=B"], "Argument -e can't hold an equals sign"),
            (["-e", "="], "Argument -e can't hold an equals sign"),
            (["-e", self.VARIABLE + "="], "Argument -e can't hold an equals sign"),
            (["-e", self.VARIABLE, "-b", "5"], "Arguments -b and -e can't be combined"),
            (["-b", "5", "-e", self.VARIABLE], "Arguments -b and -e can't be combined"),
            (["-n", "-e", self.VARIABLE], "Arguments -e and -n can't be combined"),
        ]
        for extra, message in cases:
            with self.subTest(arguments=extra):
                output, status = run("-a", "Foo", "-p", p, *extra, env=env)
                self.assert_run(output, status, failure(message), 2050)
                self.assertEqual(os.listdir(self.project), [])


class SetVersionTest(ProjectTestCase):
    """--file-version and --product-version set major.minor.revision while a
    build is stamped as any other."""

    def test_good_and_bad_versions(self):
        edited = record("Foo", (1, 2, 3, 7), (2, 0, 0, 9))
        header_path = self.joined("kestrova.h")
        env = dict(os.environ, KESTROVA_TEST_BUILD="500")
        # Rows: arguments after -a Foo -p <project>, file and product versions
        # after, or the message of a failure that leaves the record as it was.
        cases = [
            (["--file-version", "2.1.0"], (2, 1, 0, 8), (2, 0, 0, 10)),
            (["--product-version", "2.1.0"], (1, 2, 3, 8), (2, 1, 0, 10)),
            (["--file-version", "3.10.12345", "--product-version", "0.0.0", "-b", "1"],
             (3, 10, 12345, 1), (0, 0, 0, 1)),
            (["-e", "KESTROVA_TEST_BUILD", "--product-version", "2147483647.0.0042"],
             (1, 2, 3, 500), (2147483647, 0, 42, 500)),
            (["--file-version", "1.0.0", "--file-version", "4.5.6"], (4, 5, 6, 8), (2, 0, 0, 10)),
        ] + [
            (["--file-version", value],
             "Argument --file-version takes a version major.minor.revision of three numbers "
             "from 0 to 2147483647", None)
            for value in ["2.1", "2.1.0.0", "2", "", ".1.0", "2..0", "2.1.", "a.b.c", "2.1.-0",
                          " 2.1.0", "2.1.0 ", "2147483648.0.0", "2.1,0", "v2.1.0", "2.+1.0",
                          "-1.0.0", "-2", "-1.0.0.0"]
        ] + [
            # A negative value reads as an option of its own, yet the message is
            # the option's, wherever it stands.
            (["--product-version", "-1.0.0"], "Argument --product-version takes a version "
             "major.minor.revision of three numbers from 0 to 2147483647", None),
            (["-q", "--product-version", "-1.0.0", "-n"], "Argument --product-version takes a "
             "version major.minor.revision of three numbers from 0 to 2147483647", None),
            (["-b", "-1"], "Argument -b takes a build number from 0 to 2147483647", None),
            (["-b", "-0"], "Argument -b takes a build number from 0 to 2147483647", None),
            (["--file-version", "-x"], "Unknown argument -x", None),
            (["stray", "--file-version", "-1.0.0"], "Unknown argument stray", None),
        ] + [
            (["--product-version"], "Argument --product-version takes a version "
             "major.minor.revision of three numbers from 0 to 2147483647", None),
            (["-n", "--file-version", "2.1.0"],
             "Arguments --file-version and -n can't be combined", None),
            (["--product-version", "2.1.0", "-n"],
             "Arguments --product-version and -n can't be combined", None),
            (["--file-version", "2.1.0", "-b", "2147483648"],
             "Argument -b takes a build number from 0 to 2147483647", None),
            (["--file-versions", "2.1.0"], "Unknown argument --file-versions", None),
            (["--version", "2.1.0"], None, None),
        ]
        for extra, file_version, product_version in cases:
            with self.subTest(arguments=extra):
                shutil.rmtree(self.project)
                os.mkdir(self.project)
                self.write("Foo.kestrova", edited)
                output, status = run("-a", "Foo", "-p", self.project_argument(), *extra,
                                     env=env)
                if file_version is None:
                    # --version goes before everything, as it always did.
                    self.assert_run(output, status, lines("kestrova %s\n" % VERSION), 0)
                elif product_version is None:
                    self.assert_run(output, status, failure(file_version), 2050)
                else:
                    self.assert_run(output, status, success("Foo", file_version,
                                                            product_version, header_path), 0)
                    self.assertEqual(self.read("Foo.kestrova"),
                                     record("Foo", file_version, product_version))
                    self.assertEqual(self.read("kestrova.h"),
                                     header(file_version, product_version))
                    continue
                self.assertEqual(self.listing(), ["Foo.kestrova"])
                self.assertEqual(self.read("Foo.kestrova"), edited)

    def test_a_header_that_cant_be_written_leaves_the_version_as_it_was(self):
        edited = record("Foo", (1, 2, 3, 7), (2, 0, 0, 9))
        self.write("Foo.kestrova", edited)
        missing = self.project_argument(self.path("missing"))
        result = run_with_errors("-a", "Foo", "-p", self.project_argument(), "-o", missing,
                                 "--file-version", "2.0.0")
        self.assert_failure(result, "Couldn't open file %s/kestrova.h" % missing, 4711,
                            missing_reason())
        self.assertEqual(self.read("Foo.kestrova"), edited)

    def test_parallel_runs_that_set_the_version_count_every_build(self):
        runs = 40
        processes = [start("-a", "Foo", "-p", self.project_argument(),
                           "--file-version", "2.1.0", "--product-version", "2.1.0", "-q")
                     for _ in range(runs)]
        for output, status in [finish_in_turn(process) for process in processes]:
            self.assert_run(output, status, "", 0)
        self.assertEqual(self.read("Foo.kestrova"),
                         record("Foo", (2, 1, 0, runs), (2, 1, 0, runs)))


class KeepBuildTest(ProjectTestCase):
    """--keep-build sets the versions of a release ahead of its build: it
    counts no build and writes no header, so the build that follows stamps the
    new version with the next number."""

    def test_versions_set_without_a_build(self):
        edited = record("Foo", (1, 2, 3, 7), (2, 0, 0, 9))
        # Rows: arguments after -a Foo -p <project> --keep-build, and the file
        # and product versions after, or the message of a failure that leaves
        # the record as it was.
        cases = [
            (["--file-version", "1.8.0", "--product-version", "1.8.0"],
             (1, 8, 0, 7), (1, 8, 0, 9)),
            (["--product-version", "3.0.1"], (1, 2, 3, 7), (3, 0, 1, 9)),
            ([], (1, 2, 3, 7), (2, 0, 0, 9)),
            (["-b", "5"], "Arguments -b and --keep-build can't be combined", None),
            (["-e", "HOME"], "Arguments -e and --keep-build can't be combined", None),
            (["-g"], "Arguments -g and --keep-build can't be combined", None),
            (["-n"], "Arguments -n and --keep-build can't be combined", None),
            (["--file-version", "1.8"], "Argument --file-version takes a version "
             "major.minor.revision of three numbers from 0 to 2147483647", None),
        ]
        for extra, file_version, product_version in cases:
            with self.subTest(arguments=extra):
                shutil.rmtree(self.project)
                os.mkdir(self.project)
                self.write("Foo.kestrova", edited)
                output, status = run("-a", "Foo", "-p", self.project_argument(),
                                     "--keep-build", *extra)
                if product_version is None:
                    self.assert_run(output, status, failure(file_version), 2050)
                    self.assertEqual(self.read("Foo.kestrova"), edited)
                else:
                    # It prints what it did, and names no header, which it didn't write.
                    self.assert_run(output, status,
                                    success("Foo", file_version, product_version, None), 0)
                    self.assertEqual(self.read("Foo.kestrova"),
                                     record("Foo", file_version, product_version))
                self.assertEqual(self.listing(), ["Foo.kestrova"])
                # The next run stamps the next build of the versions set.
                if product_version is not None:
                    self.stamp()
                    self.assertEqual(self.read("kestrova.h"), header(
                        file_version[:3] + (file_version[3] + 1,),
                        product_version[:3] + (product_version[3] + 1,)))

    def test_json_names_no_header(self):
        output, status = run("-a", "Foo", "-p", self.project_argument(), "--keep-build", "--json",
                             "--file-version", "2.0.0")
        self.assert_run(output, status, lines(
            '{"application": "Foo", "file_version": {"major": 2, "minor": 0, "revision": 0, '
            '"build": 0, "text": "2.00.0000.0000"}, "product_version": {"major": 1, "minor": 0, '
            '"revision": 0, "build": 0, "text": "1.00.0000.0000"}}\n'), 0)
        self.assertEqual(self.listing(), ["Foo.kestrova"])

    def test_a_new_record_starts_at_build_0(self):
        output, status = run("-a", "Foo", "-p", self.project_argument(), "--keep-build", "-q",
                             "--file-version", "2.0.0")
        self.assert_run(output, status, "", 0)
        self.assertEqual(self.read("Foo.kestrova"), record("Foo", (2, 0, 0, 0), (1, 0, 0, 0)))
        self.stamp()
        self.assertEqual(self.read("Foo.kestrova"), record("Foo", (2, 0, 0, 1), (1, 0, 0, 1)))


class HeaderNameTest(ProjectTestCase):
    """--header names the header, so that the programs stamped into one
    directory each get a header of their own."""

    def test_two_applications_in_one_directory(self):
        # Rows: the application, its header's name and the build it stamps.
        for application, name, build in [("foo", "foo_version.h", 1), ("bar", "bar.h", 1),
                                         ("foo", "foo_version.h", 2)]:
            output, status = run("-a", application, "-p", self.project_argument(),
                                 "--header", name)
            self.assert_run(output, status, success(application, (1, 0, 0, build),
                                                    (1, 0, 0, build), self.joined(name)), 0)
            self.assertEqual(self.read(name), header((1, 0, 0, build), (1, 0, 0, build)))
        self.assertEqual(self.listing(), ["bar.h", "bar.kestrova", "foo.kestrova",
                                          "foo_version.h"])

    def test_names_that_are_no_header(self):
        for name, message in [
            ("", "Argument --header takes a file name"),
            ("..", "Argument --header takes a file name"),
            ("include/kestrova.h", "Argument --header takes a file name, without a path "
             "separator or a line break"),
            ("a\\b.h", "Argument --header takes a file name, without a path separator or a "
             "line break"),
            ("Foo.kestrova", "Argument --header can't name a file of kestrova's own, "
             "Foo.kestrova"),
            ("Kestrova.Lock", "Argument --header can't name a file of kestrova's own, "
             "Kestrova.Lock"),
            (".kestrova-header.tmp", "Argument --header can't name a file of kestrova's own, "
             ".kestrova-header.tmp"),
        ]:
            with self.subTest(name=name):
                output, status = run("-a", "Foo", "-p", self.project_argument(), "--header", name)
                self.assert_run(output, status, failure(message), 2050)
                self.assertEqual(self.listing(), [])
