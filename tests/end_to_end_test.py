#!/usr/bin/env python3
"""End-to-end tests of the kestrova command.

Each test runs the real binary in a fresh temporary project directory and
compares its console output, its exit status and the bytes of the files it
leaves behind exactly.

With --windows they expect what kestrova.exe does: "\r\n" line ends in its
files and on the console, and paths joined with a backslash. With --emulator
the binary runs under Wine, and with --launcher through a program that reports
its full exit status, of which Wine hands on only the low eight bits.
"""

import argparse
import atexit
import errno
import json
import os
import random
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import unittest.mock

try:
    import pwd
except ImportError:  # Windows, where no run needs another user
    pwd = None

EMULATOR = []  # runs kestrova on this host where it is built for another system
LAUNCHER = []  # runs kestrova and reports its full exit status, which the emulator doesn't
KESTROVA = ""
WINDRES = ""  # compiles Windows resource scripts, when kestrova is built for Windows
HOLDER = ""  # hold_file.exe, which holds a file open as an editor may, when built for Windows
GIT_STAND_IN = ""  # answers kestrova -g as git would, where no real git can run
VERSION = ""
SKIPPED = 77  # the exit status when every test skipped, for CTest to show
USAGE = "\n\n-a {app}  application/projname\n-p {path} path to project\n"
HELP = """Usage: kestrova -a {app} -p {path} [-o {path}] [--header {name}]
                [-b {build} | -e {var}]
                [--file-version {version}] [--product-version {version}]
                [-g] [-q] [--json]
       kestrova --keep-build -a {app} -p {path} [--file-version {version}]
                [--product-version {version}] [-q] [--json]
       kestrova -n -a {app} -p {path} [-o {path}] [--header {name}] [-g] [--json]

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
--keep-build
            set the versions only: count no build and write no header
-n          show the version as it stands: count up and write nothing
-q          print nothing when the run succeeds
--json      print the result as one JSON object instead of the lines
-h, --help  print this help
--version   print kestrova's version
"""


class Platform:
    """What kestrova does differently on the system it was built for."""

    def __init__(self, windows=False, wine=False):
        self.windows = windows
        self.wine = wine
        # What the C library's text mode writes for "\n", in files and on the console.
        self.line_end = "\r\n" if windows else "\n"
        self.separator = "\\" if windows else "/"
        # The runs on a project directory take turns by locking this file in it.
        self.lock_files = ["kestrova.lock"]

    def argument(self, path):
        """A host path as kestrova is given it: Wine's drive Z: is the host's root."""
        return "Z:" + path.replace("/", "\\") if self.wine else path


PLATFORM = Platform()


def encoded(text):
    """The bytes of a text as kestrova is given it and writes it: UTF-8 on every
    system. kestrova.exe's manifest makes UTF-8 its code page, so Wine hands it
    the host's UTF-8 unchanged. A surrogate escape stands for a byte that is no
    UTF-8, which only POSIX passes on."""
    return text.encode("utf-8", "surrogateescape")


def decoded(data):
    return data.decode("utf-8", "surrogateescape")


def lines(text):
    """The text with the platform's line ends."""
    return text.replace("\n", PLATFORM.line_end)


def start(*arguments, full_status=True, before=None, cwd=None, stdout=subprocess.PIPE,
          wrapper=(), kestrova=None, env=None):
    """Starts kestrova, or the given copy of it, with the arguments, in this
    environment or env; full_status puts the launcher in front, and a wrapper,
    such as strace, runs kestrova itself."""
    command = (EMULATOR + (LAUNCHER if full_status else []) + list(wrapper) +
               [kestrova or KESTROVA] + [encoded(argument) for argument in arguments])
    process = subprocess.Popen(command, cwd=cwd, stdout=stdout, stderr=subprocess.PIPE,
                               preexec_fn=before, env=env)
    process.start_again = lambda: start(*arguments, full_status=full_status, before=before,
                                        cwd=cwd, stdout=stdout, wrapper=wrapper,
                                        kestrova=kestrova, env=env)
    return process


# Wine now and then fails to start a program: the launcher then says that it
# couldn't start kestrova, or Wine ends without a word before the launcher ran.
# kestrova never ran then, so its run is started again, a few times at most.
EMULATOR_ATTEMPTS = 3


def emulator_failed_to_start(output, errors, status):
    if re.fullmatch(rb"report_exit_status: can't start the command \(error [0-9]+\)\r?\n",
                    errors):
        return True
    return not output and not errors and status != 0


def finish_with_errors(process):
    """Waits for a started kestrova: (stdout, stderr, exit status)."""
    output, errors = process.communicate()
    status = process.returncode
    if LAUNCHER:
        for _ in range(EMULATOR_ATTEMPTS - 1):
            if not emulator_failed_to_start(output, errors, status):
                break
            print("Wine didn't start kestrova (%r, status %d); starting it again" %
                  (errors, status), file=sys.stderr)
            process = process.start_again()
            output, errors = process.communicate()
            status = process.returncode
        reported = re.fullmatch(rb"(.*)exit status (-?[0-9]+)\r?\n", errors, re.DOTALL)
        if reported is None:
            raise AssertionError("the launcher reported no exit status: %r (status %d)" %
                                 (errors, status))
        errors, status = reported.group(1), int(reported.group(2))
    return decoded(output or b""), decoded(errors), status


def finish(process):
    """Waits for a started kestrova: (stdout, exit status); stderr must stay empty."""
    output, errors, status = finish_with_errors(process)
    if errors:
        raise AssertionError("kestrova wrote to standard error: %r" % errors)
    return output, status


def run(*arguments, cwd=None, before=None, wrapper=(), kestrova=None, env=None):
    """Runs kestrova and returns (stdout, exit status); stderr must stay empty."""
    return finish(start(*arguments, cwd=cwd, before=before, wrapper=wrapper, kestrova=kestrova,
                        env=env))


def run_with_errors(*arguments, cwd=None, before=None, wrapper=(), kestrova=None, env=None):
    """Runs kestrova and returns (stdout, stderr, exit status)."""
    return finish_with_errors(start(*arguments, cwd=cwd, before=before, wrapper=wrapper,
                                    kestrova=kestrova, env=env))


def reason_line(reason):
    """What a failed run prints on stderr after its message where a system call
    failed: the system's words for why."""
    return lines("kestrova: %s\n" % reason)


def system_reason(posix, windows):
    """The system's words for a failure: the C library's on POSIX, those of
    FormatMessage on Windows, without its full stop, as Wine words them, under
    which the Windows tests run."""
    return windows if PLATFORM.windows else posix


def missing_reason():
    return system_reason("No such file or directory", "File not found")


def denied_reason():
    return system_reason("Permission denied", "Access denied")


def nobody():
    """The user whom permissions bind, as whom root runs the tests of permissions."""
    try:
        return pwd.getpwnam("nobody")
    except KeyError:
        return None


def become(user):
    """Drops the privileges of root for those of the user, in the started process."""
    def drop():
        os.setgroups([])
        os.setgid(user.pw_gid)
        os.setuid(user.pw_uid)
    return drop


_UNPRIVILEGED_COPY = []


def unprivileged_copy():
    """A copy of kestrova that any user can run: the build tree may lie in a
    directory that only its owner can enter, as /root does."""
    if not _UNPRIVILEGED_COPY:
        directory = tempfile.mkdtemp(prefix="kestrova-e2e-bin-")
        atexit.register(shutil.rmtree, directory)
        os.chmod(directory, 0o755)
        copy = os.path.join(directory, os.path.basename(KESTROVA))
        shutil.copy2(KESTROVA, copy)
        _UNPRIVILEGED_COPY.append(copy)
    return _UNPRIVILEGED_COPY[0]


def reported_status(code):
    """The exit status as the tests see it: in full through the launcher, else
    the low eight bits, as a POSIX shell sees it."""
    return code if LAUNCHER else code & 0xFF


def banner():
    return lines("kestrova %s - build number stamper\n\n" % VERSION)


def failure(message):
    return banner() + lines(message + "\n" + USAGE)


def success(application, file_version, product_version, header_path):
    return banner() + lines("%s\n%s\n%s\n%s\n" % (application, version_line(*file_version),
                                                  version_line(*product_version), header_path))


def version_line(major, minor, revision, build):
    return "%d.%02d.%04d.%04d" % (major, minor, revision, build)


def new_record(application):
    return lines("[%s]\nfile_major=1\nfile_minor=0\nfile_revision=0\nfile_build=0\n"
                 "product_major=1\nproduct_minor=0\nproduct_revision=0\nproduct_build=0\n\n"
                 % application)


def record(application, file_version, product_version):
    return lines("[%s]\nfile_major=%d\nfile_minor=%d\nfile_revision=%d\nfile_build=%d\n"
                 "product_major=%d\nproduct_minor=%d\nproduct_revision=%d\nproduct_build=%d\n"
                 % ((application,) + tuple(file_version) + tuple(product_version)))


CREDIT = "\tThe kestrova authors, see kestrova(1)\n"

FIRST_HEADER = """/**
\tVersion map: generated by kestrova.exe
""" + CREDIT + """*/

#ifndef _kestrova
#define _kestrova

#if defined(__GNUC__)
__attribute__((unused))
#endif
static char build_info[] = "$Revision: 1.00.0001 $";

/* File version */
#define F_VER_MAJOR\t\t1
#define F_VER_MINOR\t\t0
#define F_VER_REVISION\t\t0
#define F_VER_BUILD\t\t1
#define F_VER_STR\t\t"1.00.0001\\0"

/* Product version */
#define P_VER_MAJOR\t\t1
#define P_VER_MINOR\t\t0
#define P_VER_REVISION\t\t0
#define P_VER_BUILD\t\t1
#define P_VER_STR\t\t"1.0\\0"

#endif /* _kestrova */

"""


def header(file_version, product_version):
    """The header text of a run, made by replacing the numbers of the first header."""
    f_major, f_minor, f_revision, f_build = file_version
    p_major, p_minor, p_revision, p_build = product_version
    header_lines = FIRST_HEADER.split("\n")
    replaced = {
        "static char build_info": 'static char build_info[] = "$Revision: %d.%02d.%04d $";'
                                  % (p_major, p_minor, p_build),
        "#define F_VER_MAJOR": "#define F_VER_MAJOR\t\t%d" % f_major,
        "#define F_VER_MINOR": "#define F_VER_MINOR\t\t%d" % f_minor,
        "#define F_VER_REVISION": "#define F_VER_REVISION\t\t%d" % f_revision,
        "#define F_VER_BUILD": "#define F_VER_BUILD\t\t%d" % f_build,
        "#define F_VER_STR": '#define F_VER_STR\t\t"%d.%02d.%04d\\0"' % (f_major, f_minor, f_build),
        "#define P_VER_MAJOR": "#define P_VER_MAJOR\t\t%d" % p_major,
        "#define P_VER_MINOR": "#define P_VER_MINOR\t\t%d" % p_minor,
        "#define P_VER_REVISION": "#define P_VER_REVISION\t\t%d" % p_revision,
        "#define P_VER_BUILD": "#define P_VER_BUILD\t\t%d" % p_build,
        "#define P_VER_STR": '#define P_VER_STR\t\t"%d.%d\\0"' % (p_major, p_minor),
    }
    for i, line in enumerate(header_lines):
        for start_of_line, text in replaced.items():
            if line.startswith(start_of_line + "\t") or line.startswith(start_of_line + "["):
                header_lines[i] = text
    return PLATFORM.line_end.join(header_lines)


class ProjectTestCase(unittest.TestCase):
    """A fresh project directory for each test."""

    def setUp(self):
        self.project = tempfile.mkdtemp(prefix="kestrova-e2e-")
        self.addCleanup(self.remove_project)

    def remove_project(self):
        for root, directories, _ in os.walk(self.project):
            for directory in directories:
                os.chmod(os.path.join(root, directory), 0o755)
        shutil.rmtree(self.project)

    def path(self, name):
        return os.path.join(self.project, name)

    def project_argument(self, project=None):
        """The project directory as kestrova is given it."""
        return PLATFORM.argument(self.project if project is None else project)

    def joined(self, name, project=None):
        """The path that kestrova forms of a file in the project directory."""
        return self.project_argument(project) + PLATFORM.separator + name

    def read(self, name):
        with open(encoded(self.path(name)), "rb") as file:
            return decoded(file.read())

    def write(self, name, text):
        with open(encoded(self.path(name)), "wb") as file:
            file.write(encoded(text))

    def listing(self):
        """The files in the project directory, less the platform's lock file."""
        return sorted(set(os.listdir(self.project)) - set(PLATFORM.lock_files))

    def stamp(self, application="Foo", project=None):
        return run("-a", application, "-p", self.project_argument(project))

    def stamp_with_errors(self):
        """Stamps Foo in the project: (stdout, stderr, status)."""
        return run_with_errors("-a", "Foo", "-p", self.project_argument())

    def stamp_unprivileged(self):
        """Stamps as a user whom permissions bind, also when the tests run as
        root: (stdout, stderr, status)."""
        # A read-only attribute binds every Windows user, administrators too.
        if PLATFORM.windows or os.geteuid() != 0:
            return run_with_errors("-a", "Foo", "-p", self.project_argument())
        user = nobody()
        if user is None:
            self.skipTest("root ignores permissions, and there is no user nobody to run as")
        os.chown(self.project, user.pw_uid, user.pw_gid)
        return run_with_errors("-a", "Foo", "-p", self.project_argument(), before=become(user),
                               kestrova=unprivileged_copy())

    def assert_run(self, output, status, expected_output, expected_status):
        self.assertEqual(output, expected_output)
        self.assertEqual(status, reported_status(expected_status))

    def assert_failure(self, result, message, expected_status, reason=""):
        """A run's (stdout, stderr, status) of a failure: the message on stdout
        as always, and the system's reason, where there is one, on stderr."""
        output, errors, status = result
        self.assert_run(output, status, failure(message), expected_status)
        self.assertEqual(errors, reason_line(reason) if reason else "")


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
        for output, status in [finish(process) for process in processes]:
            self.assertEqual(status, 0, output)
        last = header((1, 0, 0, 10), (1, 0, 0, 10))
        self.assertEqual(self.tree(), {
            "project/": None, "headers/": None, "other/": None,
            "project/Foo.kestrova": record("Foo", (1, 0, 0, 10), (1, 0, 0, 10)),
            "other/Foo.kestrova": record("Foo", (1, 0, 0, 10), (1, 0, 0, 10)),
            "project/kestrova.lock": "", "other/kestrova.lock": "",
            "headers/kestrova.lock": "", "headers/kestrova.h": last})


class VersionRecordTest(ProjectTestCase):

    def test_first_and_second_run(self):
        output, status = self.stamp()
        self.assert_run(output, status,
                        success("Foo", (1, 0, 0, 1), (1, 0, 0, 1), self.joined("kestrova.h")), 0)
        self.assertEqual(self.read("Foo.kestrova"), record("Foo", (1, 0, 0, 1), (1, 0, 0, 1)))
        self.assertEqual(sorted(os.listdir(self.project)),
                         sorted(["Foo.kestrova", "kestrova.h"] + PLATFORM.lock_files))
        for lock_file in PLATFORM.lock_files:
            self.assertEqual(self.read(lock_file), "")

        output, status = self.stamp()
        self.assertEqual(status, 0)
        self.assertEqual(self.read("Foo.kestrova"), record("Foo", (1, 0, 0, 2), (1, 0, 0, 2)))

    def test_edited_records(self):
        cases = [
            ("edited versions are kept",
             record("Foo", (1, 2, 3, 7), (2, 5, 0, 12)),
             (1, 2, 3, 8), (2, 5, 0, 13)),
            ("a missing key reads as its default",
             "[Foo]\nfile_major=3\nfile_build=4\nproduct_build=4\n",
             (3, 0, 0, 5), (1, 0, 0, 5)),
            ("a foreign section is dropped",
             "[Bar]\nfile_major=3\nfile_build=40\n",
             (1, 0, 0, 1), (1, 0, 0, 1)),
            ("an empty record reads as defaults", "", (1, 0, 0, 1), (1, 0, 0, 1)),
            ("extra keys and comments are dropped",
             "; mine\n[Foo]\nfile_build=9\nnote=1\n[Bar]\nx=2\n",
             (1, 0, 0, 10), (1, 0, 0, 1)),
            ("a build reaches 10000",
             record("Foo", (1, 0, 0, 9999), (1, 100, 0, 9999)),
             (1, 0, 0, 10000), (1, 100, 0, 10000)),
            ("a record edited on Windows",
             "\ufeff[foo]\r\nFILE_MAJOR = 2\r\n  file_minor\t=\t1\r\n"
             "File_Build=\"41\"\r\nproduct_build = 0x29 \r\n",
             (2, 1, 0, 42), (1, 0, 0, 42)),
            ("negative numbers",
             "[Foo]\nfile_major=-1\nfile_minor=-2147483648\nproduct_build=-5\n",
             (-1, -2147483648, 0, 1), (1, 0, 0, -4)),
            ("a blank between equals and a quote",
             "[Foo]\nfile_build = \"41\"\nproduct_build =\t'7'\n",
             (1, 0, 0, 42), (1, 0, 0, 8)),
            ("the last build that counts up counts once",
             record("Foo", (1, 0, 0, 2147483646), (1, 0, 0, 2147483646)),
             (1, 0, 0, 2147483647), (1, 0, 0, 2147483647)),
        ]
        for what, text, file_version, product_version in cases:
            with self.subTest(what):
                self.write("Foo.kestrova", text)
                output, status = self.stamp()
                self.assert_run(output, status,
                                success("Foo", file_version, product_version,
                                        self.joined("kestrova.h")), 0)
                self.assertEqual(self.read("Foo.kestrova"),
                                 record("Foo", file_version, product_version))

    def test_unusual_application_names_read_back(self):
        names = ["100%s", " pad ", "a]b", "[x", "K\xe4se", "a=b", ".hidden"]
        if not PLATFORM.windows:
            # POSIX passes any byte on, one that is no UTF-8 too.
            names.append("K\udce4se")
        for name in names:
            with self.subTest(name=name):
                for build in (1, 2):
                    output, status = self.stamp(name)
                    self.assert_run(output, status,
                                    success(name, (1, 0, 0, build), (1, 0, 0, build),
                                            self.joined("kestrova.h")), 0)
                self.assertEqual(self.read(name + ".kestrova"),
                                 record(name, (1, 0, 0, 2), (1, 0, 0, 2)))

    def test_names_and_paths_in_any_script(self):
        # Letters outside the code page of western Windows (1252), which
        # kestrova.exe takes only because its manifest makes UTF-8 its code page.
        for application, folder in [("构建", "项目"), ("Сборка", "Проект")]:
            with self.subTest(application=application):
                project = self.path(folder)
                os.mkdir(project)
                record_name = os.path.join(folder, application + ".kestrova")
                for build in (1, 2):
                    output, status = self.stamp(application, project=project)
                    self.assert_run(output, status,
                                    success(application, (1, 0, 0, build), (1, 0, 0, build),
                                            self.joined("kestrova.h", project)), 0)
                # The bytes are those that every system writes, but for the line ends.
                self.assertEqual(self.read(record_name),
                                 record(application, (1, 0, 0, 2), (1, 0, 0, 2)))
                # A record as written on Linux reads the same everywhere.
                self.write(record_name,
                           record(application, (1, 2, 3, 41), (2, 0, 0, 41)).replace("\r\n", "\n"))
                output, status = self.stamp(application, project=project)
                self.assert_run(output, status,
                                success(application, (1, 2, 3, 42), (2, 0, 0, 42),
                                        self.joined("kestrova.h", project)), 0)

    def test_a_trailing_separator_doubles(self):
        output, status = self.stamp(project=self.project + "/")
        self.assert_run(output, status,
                        success("Foo", (1, 0, 0, 1), (1, 0, 0, 1),
                                self.joined("kestrova.h", self.project + "/")),
                        0)
        self.assertEqual(self.listing(), ["Foo.kestrova", "kestrova.h"])

    def test_a_relative_project_path(self):
        # Windows' profile reader looks for a record named without a full path
        # in the Windows folder, and would never read this one back.
        os.mkdir(self.path("sub"))
        for project, folder in [(".", ""), ("sub", "sub")]:
            with self.subTest(project=project):
                for build in (1, 2):
                    output, status = run("-a", "Foo", "-p", project, cwd=self.project)
                    self.assert_run(output, status,
                                    success("Foo", (1, 0, 0, build), (1, 0, 0, build),
                                            project + PLATFORM.separator + "kestrova.h"), 0)
                self.assertEqual(self.read(os.path.join(folder, "Foo.kestrova")),
                                 record("Foo", (1, 0, 0, 2), (1, 0, 0, 2)))

    def test_numbers_beyond_32_bits_are_refused_and_kept(self):
        # Rows: the record's text, the key that the message names.
        cases = [
            ("[Foo]\nfile_build=99999999999\n", "file_build"),
            ("[Foo]\nfile_major=4294967298\n", "file_major"),
            ("[Foo]\nfile_build=5\nproduct_build=2147483648\n", "product_build"),
            ("[Foo]\nproduct_revision=-2147483649\n", "product_revision"),
            ("[Foo]\nfile_minor=0x80000000\n", "file_minor"),
            ("[Foo]\nfile_major=1\nFILE_MAJOR=99999999999\nproduct_major=\"4294967296\"\n",
             "product_major"),
        ]
        for text, key in cases:
            for arguments in [("-a", "Foo"), ("-n", "-a", "Foo"), ("-a", "Foo", "-b", "5")]:
                with self.subTest(text=text, arguments=arguments):
                    self.write("Foo.kestrova", text)
                    self.write("kestrova.h", "earlier")
                    result = run_with_errors(*arguments, "-p", self.project_argument())
                    self.assert_failure(result, "Couldn't open file %s (r): its %s is no number "
                                        "from -2147483648 to 2147483647"
                                        % (self.joined("Foo.kestrova"), key), 2053)
                    self.assertEqual(self.read("Foo.kestrova"), text)
                    self.assertEqual(self.read("kestrova.h"), "earlier")
                    self.assertEqual(self.listing(), ["Foo.kestrova", "kestrova.h"])

    def test_a_build_that_cannot_count_up_changes_nothing(self):
        for build_key in ["file_build", "product_build"]:
            with self.subTest(build_key):
                text = "[Foo]\n%s=2147483647\n" % build_key
                self.write("Foo.kestrova", text)
                self.write("kestrova.h", "earlier")
                output, status = self.stamp()
                self.assert_run(output, status,
                                failure("Build number overflow in " + self.joined("Foo.kestrova")),
                                4712)
                self.assertEqual(self.read("Foo.kestrova"), text)
                self.assertEqual(self.read("kestrova.h"), "earlier")
                self.assertEqual(self.listing(), ["Foo.kestrova", "kestrova.h"])

    def test_an_unreadable_record_is_not_started_again(self):
        if PLATFORM.windows:
            self.skipTest("Windows has no attribute that denies reading: only an access control "
                          "list does, which these tests don't set up")
        self.write("Foo.kestrova", record("Foo", (1, 0, 0, 5), (1, 0, 0, 5)))
        os.chmod(self.path("Foo.kestrova"), 0o200)
        self.assert_failure(self.stamp_unprivileged(),
                            "Couldn't open file %s (r)" % self.joined("Foo.kestrova"), 2053,
                            denied_reason())
        os.chmod(self.path("Foo.kestrova"), 0o600)
        self.assertEqual(self.read("Foo.kestrova"), record("Foo", (1, 0, 0, 5), (1, 0, 0, 5)))
        self.assertEqual(self.listing(), ["Foo.kestrova"])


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


RESOURCE_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples",
                               "windows", "version.rc")


def fixed_versions(resource):
    """The file and product versions of the fixed part of a compiled VERSIONINFO."""
    signature = resource.index(struct.pack("<I", 0xFEEF04BD))
    _, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", resource, signature)
    return ((file_ms >> 16, file_ms & 0xFFFF, file_ls >> 16, file_ls & 0xFFFF),
            (product_ms >> 16, product_ms & 0xFFFF, product_ls >> 16, product_ls & 0xFFFF))


class ResourceScriptTest(ProjectTestCase):
    """The header in a Windows resource script: examples/windows/version.rc."""

    def setUp(self):
        if not WINDRES:
            self.skipTest("no resource compiler: kestrova is not built with MinGW-w64")
        super().setUp()

    def compile_resource(self):
        shutil.copy(RESOURCE_SCRIPT, self.path("version.rc"))
        return subprocess.run([WINDRES, "version.rc", "-O", "coff", "-o", "version.o"],
                              cwd=self.project, capture_output=True, text=True, check=False)

    def test_the_version_resource_holds_the_stamped_versions(self):
        self.write("Foo.kestrova", record("Foo", (1, 2, 3, 41), (2, 0, 65535, 65534)))
        self.stamp()
        compiled = self.compile_resource()
        self.assertEqual(compiled.returncode, 0, compiled.stderr)
        with open(self.path("version.o"), "rb") as file:
            resource = file.read()
        self.assertEqual(fixed_versions(resource), ((1, 2, 3, 42), (2, 0, 65535, 65535)))
        for name, value in [("FileVersion", "1.02.0042"), ("ProductVersion", "2.0")]:
            self.assertIn((name + "\0").encode("utf-16-le"), resource)
            self.assertIn((value + "\0").encode("utf-16-le"), resource)

    def test_a_number_beyond_16_bits_stops_the_build(self):
        cases = [
            ("file", (1, 0, 0, 65535), (1, 0, 0, 1)),
            ("product", (1, 0, 0, 1), (1, 65536, 0, 1)),
            ("file", (1, -1, 0, 1), (1, 0, 0, 1)),
        ]
        for which, file_version, product_version in cases:
            with self.subTest(file_version=file_version, product_version=product_version):
                self.write("Foo.kestrova", record("Foo", file_version, product_version))
                self.stamp()
                compiled = self.compile_resource()
                self.assertNotEqual(compiled.returncode, 0)
                self.assertIn("the %s version has a number that doesn't fit a VERSIONINFO" % which,
                              compiled.stderr)


class WindowsExecutableTest(unittest.TestCase):
    """What kestrova.exe carries besides its code."""

    def setUp(self):
        if not PLATFORM.windows:
            self.skipTest("kestrova is not built for Windows")

    def test_its_version_resource_holds_the_version_of_its_banner(self):
        with open(KESTROVA, "rb") as file:
            executable = file.read()
        numbers = tuple(int(number) for number in VERSION.split(".")) + (0,)
        self.assertEqual(fixed_versions(executable), (numbers, numbers))
        for name in ["FileVersion", "ProductVersion"]:
            key, value = ((text + "\0").encode("utf-16-le") for text in (name, VERSION))
            # The value follows its name, after a null that aligns it to four bytes if needed.
            self.assertTrue(key + value in executable or key + b"\0\0" + value in executable,
                            name)


def sanitized():
    """Whether kestrova is built with the address sanitizer, whose shadow memory
    leaves no room for a limit of its address space."""
    with open(KESTROVA, "rb") as binary:
        return b"__asan_init" in binary.read()


def limit_address_space(limit):
    """Limits the started process's address space, as ulimit -v does; not for a
    sanitized build nor for Wine, which need more than any run."""
    if PLATFORM.windows or sanitized():
        return None

    def apply():
        import resource
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    return apply


def limit_file_size(limit):
    """Limits the size of the files the run writes to limit bytes. A write past
    it would kill the run with SIGXFSZ, which kestrova ignores to report it.
    Windows knows no such signal, so under Wine the limit only stands for a full
    disk, and the signal is ignored for kestrova.exe."""
    def apply():
        import resource
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN if PLATFORM.wine else signal.SIG_DFL)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


class SafeStampingTest(ProjectTestCase):

    def test_parallel_runs_count_every_build_once(self):
        runs_per_application = {"Foo": 12, "Bar": 8}
        self.write("Bar.kestrova", record("Bar", (2, 0, 0, 100), (3, 0, 0, 200)))
        commands = [name for name, count in runs_per_application.items() for _ in range(count)]
        random.shuffle(commands)
        processes = [start("-a", name, "-p", self.project_argument()) for name in commands]
        printed = {"Foo": [], "Bar": []}
        for name, process in zip(commands, processes):
            output, status = finish(process)
            self.assertEqual(status, 0)
            output_lines = output.split(PLATFORM.line_end)
            self.assertEqual(output_lines[2], name)
            printed[name].append(output_lines[3])
        self.assertEqual(sorted(printed["Foo"]),
                         [version_line(1, 0, 0, b) for b in range(1, 13)])
        self.assertEqual(sorted(printed["Bar"]),
                         [version_line(2, 0, 0, b) for b in range(101, 109)])
        self.assertEqual(self.read("Foo.kestrova"), record("Foo", (1, 0, 0, 12), (1, 0, 0, 12)))
        self.assertEqual(self.read("Bar.kestrova"), record("Bar", (2, 0, 0, 108), (3, 0, 0, 208)))
        self.assertIn(self.read("kestrova.h"),
                      [header((1, 0, 0, 12), (1, 0, 0, 12)),
                       header((2, 0, 0, 108), (3, 0, 0, 208))])
        self.assertEqual(self.listing(), ["Bar.kestrova", "Foo.kestrova", "kestrova.h"])

    def test_the_header_is_never_seen_half_written(self):
        stop = threading.Event()
        seen = set()

        def watch():
            while not stop.is_set():
                try:
                    seen.add(self.read("kestrova.h"))
                except FileNotFoundError:
                    pass

        self.stamp()
        watcher = threading.Thread(target=watch)
        watcher.start()
        try:
            for _ in range(30):
                self.stamp()
        finally:
            stop.set()
            watcher.join()
        complete = {header((1, 0, 0, b), (1, 0, 0, b)) for b in range(1, 32)}
        self.assertTrue(seen)
        self.assertLessEqual(seen, complete)

    def test_failed_writes_change_nothing(self):
        edited = record("Foo", (1, 2, 3, 7), (2, 0, 0, 9))
        # The header is written first, then the record; a new record that
        # can't be made is left to those two to report. A record fits in 300
        # bytes and a header doesn't.
        # Wine takes a write refused past the limit for a general failure; where
        # the C library's text mode wrote a part of its buffer, the system
        # reports nothing, and the library takes the short write for a full disk.
        cases = [
            ("an existing record", edited, 0, "kestrova.h", "General failure", (1, 2, 3, 8),
             (2, 0, 0, 10)),
            ("no record yet", None, 0, "kestrova.h", "General failure", (1, 0, 0, 1),
             (1, 0, 0, 1)),
            ("room for the record only", edited, 300, "kestrova.h", "Disk full", (1, 2, 3, 8),
             (2, 0, 0, 10)),
        ]
        for what, text, limit, failing, wine_reason, file_version, product_version in cases:
            with self.subTest(what):
                for name in self.listing():
                    os.remove(self.path(name))
                self.write("kestrova.h", "earlier")
                if text is not None:
                    self.write("Foo.kestrova", text)
                before = {name: self.read(name) for name in self.listing()}
                if PLATFORM.wine:
                    # A Wine server that the limited run started would inherit
                    # the limit and fail, so one is kept running through it.
                    run()
                output, errors, status = run_with_errors("-a", "Foo", "-p", self.project_argument(),
                                                         before=limit_file_size(limit))
                self.assertNotEqual(status, 0)
                message = lines("Couldn't write file %s\n" % self.joined(failing))
                self.assertTrue(output.startswith(banner() + message), output)
                self.assertEqual(errors, reason_line(system_reason("File too large",
                                                                   wine_reason)))
                self.assertEqual({name: self.read(name) for name in self.listing()}, before)

                output, status = self.stamp()
                self.assert_run(output, status,
                                success("Foo", file_version, product_version,
                                        self.joined("kestrova.h")), 0)

    def test_a_killed_run_leaves_the_old_or_the_new_record(self):
        rng = random.Random(1212)

        def start_killable():
            # Without the launcher: the kill must hit kestrova itself.
            return start("-a", "Foo", "-p", self.project_argument(), full_status=False,
                         stdout=subprocess.DEVNULL)

        # The kills fall anywhere within the time of a whole run, however long
        # the system takes to start a program (Wine takes a good part of a second).
        started = time.monotonic()
        first = start_killable()
        first.communicate()
        run_time = time.monotonic() - started
        self.assertEqual(first.returncode, 0)
        build = 1
        # Wine starts a program so slowly that fewer kills cover the same cases.
        for _ in range(40 if PLATFORM.wine else 300):
            process = start_killable()
            threading.Event().wait(rng.uniform(0, run_time))
            process.kill()
            process.communicate()
            text = self.read("Foo.kestrova")
            if text == record("Foo", (1, 0, 0, build + 1), (1, 0, 0, build + 1)):
                build += 1
            else:
                self.assertEqual(text, record("Foo", (1, 0, 0, build), (1, 0, 0, build)))
            self.assertIn(self.read("kestrova.h"),
                          [header((1, 0, 0, b), (1, 0, 0, b)) for b in range(1, build + 1)])
        # A killed run's temporary files are replaced by the next run's.
        self.assertLessEqual(set(self.listing()),
                             {"Foo.kestrova", "kestrova.h", ".kestrova-record.tmp",
                              ".kestrova-header.tmp"})
        output, status = self.stamp()
        self.assert_run(output, status,
                        success("Foo", (1, 0, 0, build + 1), (1, 0, 0, build + 1),
                                self.joined("kestrova.h")), 0)

    def test_a_directory_in_place_of_the_record(self):
        os.mkdir(self.path("Foo.kestrova"))
        self.write("kestrova.h", "earlier")
        self.assert_failure(self.stamp_with_errors(),
                            "Couldn't open file %s (r)" % self.joined("Foo.kestrova"), 2053,
                            system_reason("Is a directory", "Access denied"))
        self.assertEqual(self.read("kestrova.h"), "earlier")
        self.assertEqual(self.listing(), ["Foo.kestrova", "kestrova.h"])

    def test_a_read_only_record(self):
        text = record("Foo", (1, 0, 0, 3), (1, 0, 0, 3))
        self.write("Foo.kestrova", text)
        os.chmod(self.path("Foo.kestrova"), 0o444)
        self.write("kestrova.h", "earlier")
        os.chmod(self.path("kestrova.h"), 0o666)
        self.assert_failure(self.stamp_unprivileged(),
                            "Couldn't open file %s (wt)" % self.joined("Foo.kestrova"), 2053,
                            denied_reason())
        self.assertEqual(self.read("Foo.kestrova"), text)
        self.assertEqual(self.read("kestrova.h"), "earlier")


def skip_unless_posix(test):
    if PLATFORM.windows:
        test.skipTest("a POSIX fault: kestrova.exe meets it only through Wine")


def skip_unless_root(test, *tools):
    skip_unless_posix(test)
    if os.geteuid() != 0:
        test.skipTest("needs root")
    for tool in tools:
        if not shutil.which(tool):
            test.skipTest("needs %s" % tool)


def strace(*options):
    """Runs kestrova under strace, which injects the faults that options name.
    A sanitized build's leak check can't run under a tracer, so it is off there."""
    return (["strace", "-f", "-o", os.devnull, "-E", "ASAN_OPTIONS=detect_leaks=0"] +
            list(options))


class SystemFaultTest(ProjectTestCase):
    """Faults of the system calls, injected with strace, and files that are not
    what they should be: a run fails or succeeds as a whole."""

    def setUp(self):
        skip_unless_posix(self)
        if not shutil.which("strace"):
            self.skipTest("needs strace")
        super().setUp()

    def files(self):
        return {name: self.read(name) for name in os.listdir(self.project)}

    def stamped(self, build):
        """A project whose last run stamped build, with the lock file."""
        self.write("Foo.kestrova", record("Foo", (1, 0, 0, build), (1, 0, 0, build)))
        self.write("kestrova.h", header((1, 0, 0, build), (1, 0, 0, build)))
        self.write("kestrova.lock", "")

    def test_a_record_that_cant_be_read_is_not_started_again(self):
        # The record is opened by its name in the project directory, and read
        # and inspected through its descriptor; strace matches either by path.
        record_path = self.path("Foo.kestrova")
        cases = [("read", "EIO"), ("read", "EINTR"), ("openat", "EIO"), ("openat", "EACCES"),
                 ("newfstatat", "EIO"), ("newfstatat", "ENOMEM")]
        for call, error in cases:
            with self.subTest(call=call, error=error):
                self.stamped(5)
                before = self.files()
                result = run_with_errors(
                    "-a", "Foo", "-p", self.project,
                    wrapper=strace("-e", "inject=%s:error=%s" % (call, error),
                                   "-P", record_path, "-P", "Foo.kestrova"))
                # The reason is the injected fault's, taken at the call that failed.
                self.assert_failure(result, "Couldn't open file %s (r)" % record_path, 2053,
                                    os.strerror(getattr(errno, error)))
                self.assertEqual(self.files(), before)

    def test_special_files_in_place_of_the_record_dont_hold_the_project(self):
        os.mkfifo(self.path("fifo"))
        for target in ["fifo", "/dev/zero"]:
            with self.subTest(target=target):
                os.symlink(target, self.path("Foo.kestrova"))
                started = time.monotonic()
                output, status = self.stamp()
                self.assertLess(time.monotonic() - started, 10)
                self.assert_run(output, status,
                                failure("Couldn't open file %s (r)" % self.joined("Foo.kestrova")),
                                2053)
                output, status = self.stamp("Bar")
                self.assertEqual(status, 0, output)
                os.remove(self.path("Foo.kestrova"))

    def assert_no_lock_file_made(self, directory, run):
        """Calls run, which must make no lock file in directory, where the run writes nothing."""
        lock_file = os.path.join(directory, "kestrova.lock")
        existed = os.path.exists(lock_file)
        run()
        if not existed:
            self.assertFalse(os.path.exists(lock_file), lock_file)

    def test_special_files_in_place_of_the_record_make_nothing_where_they_are(self):
        fifo = os.path.join(tempfile.mkdtemp(prefix="kestrova-fifo-"), "fifo")
        self.addCleanup(shutil.rmtree, os.path.dirname(fifo))
        os.mkfifo(fifo)
        for target in [fifo, "/dev/zero"]:
            with self.subTest(target=target):
                os.symlink(target, self.path("Foo.kestrova"))
                try:
                    self.assert_no_lock_file_made(os.path.dirname(target), lambda: self.assert_run(
                        *self.stamp(),
                        failure("Couldn't open file %s (r)" % self.joined("Foo.kestrova")), 2053))
                finally:
                    os.remove(self.path("Foo.kestrova"))
        self.assertEqual(os.listdir(os.path.dirname(fifo)), ["fifo"])

    def test_special_files_in_place_of_the_header_are_left_alone(self):
        fifo = os.path.join(tempfile.mkdtemp(prefix="kestrova-fifo-"), "fifo")
        self.addCleanup(shutil.rmtree, os.path.dirname(fifo))
        os.mkfifo(fifo)
        for target in [fifo, "/dev/null"]:
            with self.subTest(target=target):
                if os.path.islink(self.path("kestrova.h")):
                    os.remove(self.path("kestrova.h"))
                self.stamped(5)
                os.remove(self.path("kestrova.h"))
                os.symlink(target, self.path("kestrova.h"))
                self.assert_no_lock_file_made(os.path.dirname(target), lambda: self.assert_failure(
                    self.stamp_with_errors(), "Couldn't open file %s/kestrova.h" % self.project,
                    4711, "Permission denied"))
                self.assertEqual(self.read("Foo.kestrova"),
                                 record("Foo", (1, 0, 0, 5), (1, 0, 0, 5)))
                self.assertEqual(os.readlink(self.path("kestrova.h")), target)
                self.assertEqual(sorted(os.listdir(self.project)),
                                 ["Foo.kestrova", "kestrova.h", "kestrova.lock"])
        self.assertEqual(os.listdir(os.path.dirname(fifo)), ["fifo"])

    def test_a_lock_that_cant_be_taken_is_named_with_its_reason(self):
        for error, reason in [("ENOLCK", "No locks available"),
                              ("EOPNOTSUPP", "Operation not supported")]:
            with self.subTest(error=error):
                self.stamped(5)
                before = self.files()
                result = run_with_errors("-a", "Foo", "-p", self.project,
                                         wrapper=strace("-e", "inject=flock:error=" + error))
                self.assert_failure(result, "Couldn't lock file %s/kestrova.lock: %s"
                                    % (self.project, reason), 2056, reason)
                self.assertEqual(self.files(), before)

    def test_the_header_is_no_older_than_its_record(self):
        # The header is written before the record and takes its place after
        # it; slow writes let the clock tick in between. A build tool that
        # compares the two would take an older header for a record changed
        # since, and stamp again.
        output, status = run("-q", "-a", "Foo", "-p", self.project_argument(),
                             wrapper=strace("-e", "inject=write:delay_exit=30000"))
        self.assert_run(output, status, "", 0)
        self.assertGreaterEqual(os.stat(self.path("kestrova.h")).st_mtime_ns,
                                os.stat(self.path("Foo.kestrova")).st_mtime_ns)

    def test_a_header_that_cant_take_its_place_prints_no_versions(self):
        # The record takes its place first: its build is counted, and no header
        # shows it, so the next run skips a number but never repeats one.
        self.stamped(5)
        result = run_with_errors("-a", "Foo", "-p", self.project,
                                 wrapper=strace("-e", "inject=renameat:error=EIO:when=2"))
        self.assert_failure(result, "Couldn't write file %s" % self.path("kestrova.h"), 2055,
                            "Input/output error")
        self.assertEqual(self.read("kestrova.h"), header((1, 0, 0, 5), (1, 0, 0, 5)))
        self.assertEqual(self.read("Foo.kestrova"), record("Foo", (1, 0, 0, 6), (1, 0, 0, 6)))
        self.assertEqual(self.listing(), ["Foo.kestrova", "kestrova.h"])
        output, status = self.stamp()
        self.assert_run(output, status,
                        success("Foo", (1, 0, 0, 7), (1, 0, 0, 7), self.joined("kestrova.h")), 0)

    def test_a_failed_write_says_why(self):
        # The reason is that of the call that failed, taken there: a later
        # call, such as the removal of the replacement, would leave another.
        # Rows: the faulty call, its fault, the file that the message names.
        # The writes are those of the header's replacement alone: a sanitized
        # build's runtime writes to a pipe of its own as well.
        header_replacement = ("-P", self.path(".kestrova-header.tmp"))
        cases = [("write", "ENOSPC", "kestrova.h", header_replacement),
                 ("write", "EDQUOT", "kestrova.h", header_replacement),
                 ("fsync", "EIO", "Foo.kestrova", ()),
                 ("renameat", "EACCES", "Foo.kestrova", ())]
        for call, error, name, paths in cases:
            with self.subTest(call=call, error=error):
                self.stamped(5)
                before = self.files()
                result = run_with_errors("-a", "Foo", "-p", self.project, wrapper=strace(
                    "-e", "inject=%s:error=%s:when=1" % (call, error), *paths))
                self.assert_failure(result, "Couldn't write file %s" % self.path(name), 2055,
                                    os.strerror(getattr(errno, error)))
                self.assertEqual(self.files(), before)

    def test_a_file_size_limit_is_a_failed_write(self):
        self.stamped(5)
        before = self.files()
        result = run_with_errors("-a", "Foo", "-p", self.project,
                                 wrapper=["sh", "-c", 'ulimit -f 0 && exec "$0" "$@"'])
        self.assert_failure(result, "Couldn't write file %s" % self.path("kestrova.h"), 2055,
                            "File too large")
        self.assertEqual(self.files(), before)

    def test_linked_files_stay_links_and_their_targets_count_up(self):
        os.mkdir(self.path("versions"))
        include = tempfile.mkdtemp(prefix="kestrova-include-")
        self.addCleanup(shutil.rmtree, include)
        os.symlink("versions/Foo.kestrova", self.path("Foo.kestrova"))
        os.symlink(os.path.join(include, "kestrova.h"), self.path("kestrova.h"))
        for build in (1, 2):
            output, status = self.stamp()
            self.assert_run(output, status,
                            success("Foo", (1, 0, 0, build), (1, 0, 0, build),
                                    self.joined("kestrova.h")), 0)
        self.assertEqual(self.read("versions/Foo.kestrova"),
                         record("Foo", (1, 0, 0, 2), (1, 0, 0, 2)))
        with open(os.path.join(include, "kestrova.h"), encoding="latin-1") as file:
            self.assertEqual(file.read(), header((1, 0, 0, 2), (1, 0, 0, 2)))
        for name in ["Foo.kestrova", "kestrova.h"]:
            self.assertTrue(os.path.islink(self.path(name)), name)
        # The directories the links lead to take turns with their own lock.
        self.assertEqual(sorted(os.listdir(include)), ["kestrova.h", "kestrova.lock"])
        self.assertEqual(sorted(os.listdir(self.path("versions"))),
                         ["Foo.kestrova", "kestrova.lock"])

    def test_a_run_as_root_keeps_the_files_owner(self):
        skip_unless_root(self)
        user = nobody()
        if user is None:
            self.skipTest("no user nobody to own the files")
        self.stamp()
        for name in ["", "Foo.kestrova", "kestrova.h", "kestrova.lock"]:
            os.chown(self.path(name), user.pw_uid, user.pw_gid)
        self.stamp()
        for name in ["Foo.kestrova", "kestrova.h", "kestrova.lock"]:
            status = os.stat(self.path(name))
            self.assertEqual((status.st_uid, status.st_gid), (user.pw_uid, user.pw_gid), name)
        output, errors, status = self.stamp_unprivileged()
        self.assert_run(output, status,
                        success("Foo", (1, 0, 0, 3), (1, 0, 0, 3), self.joined("kestrova.h")), 0)
        self.assertEqual(errors, "")

    def test_a_transient_read_fault_doesnt_start_the_record_again(self):
        # Only the first call of each kind fails: a run that took the fault
        # for a missing record would create a new one that the later calls
        # read without a fault, and start again at 1.
        record_path = self.path("Foo.kestrova")
        for call in ["newfstatat", "openat", "read"]:
            with self.subTest(call):
                self.stamped(5)
                before = self.files()
                result = run_with_errors(
                    "-a", "Foo", "-p", self.project,
                    wrapper=strace("-e", "inject=%s:error=EIO:when=1" % call,
                                   "-P", record_path, "-P", "Foo.kestrova"))
                self.assert_failure(result, "Couldn't open file %s (r)" % record_path, 2053,
                                    "Input/output error")
                self.assertEqual(self.files(), before)
                output, status = self.stamp()
                self.assert_run(output, status, success("Foo", (1, 0, 0, 6), (1, 0, 0, 6),
                                                        self.joined("kestrova.h")), 0)


class FileSystemTest(unittest.TestCase):
    """Real file systems, mounted for the test: a power cut on XFS, and one
    directory shared by two machines through NFS-like lock-forwarding mounts."""

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="kestrova-fs-")
        self.addCleanup(shutil.rmtree, self.scratch)

    def mount(self, *command):
        """Runs a mount command whose last argument is the mount point, and
        unmounts it again at the end of the test."""
        subprocess.run(command, check=True, capture_output=True)
        self.addCleanup(subprocess.run, ["umount", "-l", command[-1]], check=False)

    def folder(self, name):
        path = os.path.join(self.scratch, name)
        os.mkdir(path)
        return path

    def stamp(self, project):
        return run("-a", "Foo", "-p", project)

    def test_a_power_cut_after_a_run_keeps_its_record(self):
        skip_unless_root(self, "mkfs.xfs", "xfs_io", "losetup")
        # "shutdown -f" flushes the log first, so every rename lasts and only
        # data that was never synced is lost; plain "shutdown" loses the log's
        # tail too, and with it any rename whose directory was not synced.
        for number, shutdown in enumerate(["shutdown -f", "shutdown"]):
            with self.subTest(shutdown):
                self.power_cut_after_two_runs(shutdown, "xfs%d" % number)

    def power_cut_after_two_runs(self, shutdown, name):
        image = os.path.join(self.scratch, name + ".img")
        with open(image, "wb") as file:
            file.truncate(320 << 20)  # the smallest XFS that mkfs.xfs makes
        subprocess.run(["mkfs.xfs", "-q", image], check=True)
        mounted = self.folder(name)
        try:
            self.mount("mount", "-o", "loop", image, mounted)
        except subprocess.CalledProcessError as error:
            self.skipTest("no loop device: %s" % error.stderr.decode(errors="replace").strip())
        for build in (1, 2):
            output, status = self.stamp(mounted)
            self.assertEqual(status, 0, output)
        subprocess.run(["xfs_io", "-x", "-c", shutdown, mounted], check=True)
        subprocess.run(["umount", mounted], check=True)
        subprocess.run(["mount", "-o", "loop", image, mounted], check=True)
        with open(os.path.join(mounted, "Foo.kestrova"), encoding="latin-1") as file:
            self.assertEqual(file.read(), record("Foo", (1, 0, 0, 2), (1, 0, 0, 2)))
        self.assertNotIn(".kestrova-record.tmp", os.listdir(mounted))
        output, status = self.stamp(mounted)
        self.assertEqual(output.split("\n")[3], version_line(1, 0, 0, 3))

    def test_two_machines_sharing_a_directory_count_every_build(self):
        skip_unless_root(self, "bindfs")
        if not os.path.exists("/dev/fuse"):
            self.skipTest("no /dev/fuse")
        shared = self.folder("shared")
        machines = [self.folder("first"), self.folder("second")]
        for machine in machines:
            # Each mount forwards the locks to the directory underneath, as NFS
            # carries them to the server, but keeps its own caches.
            self.mount("bindfs", "--enable-lock-forwarding", "--multithreaded", shared, machine)
        rounds, runs = 10, 8
        for _ in range(rounds):
            processes = [start("-a", "Foo", "-p", machine)
                         for machine in machines for _ in range(runs)]
            for output, status in [finish(process) for process in processes]:
                self.assertEqual(status, 0, output)
        count = rounds * runs * len(machines)
        with open(os.path.join(shared, "Foo.kestrova"), encoding="latin-1") as file:
            self.assertEqual(file.read(), record("Foo", (1, 0, 0, count), (1, 0, 0, count)))


class RecordEncodingTest(ProjectTestCase):
    """Records saved in UTF-16 by Windows editors, and files that are no record."""

    def read_bytes(self, name):
        with open(self.path(name), "rb") as file:
            return file.read()

    def write_bytes(self, name, data):
        with open(self.path(name), "wb") as file:
            file.write(data)

    def test_a_utf16_record_counts_on_and_keeps_its_encoding(self):
        # As Notepad saves "Unicode" and PowerShell 5 redirects: a byte order
        # mark and CRLF line ends; the run writes its own platform's line ends.
        for codec, mark in [("utf-16-le", b"\xff\xfe"), ("utf-16-be", b"\xfe\xff")]:
            with self.subTest(codec):
                edited = record("Foo", (1, 2, 3, 1234), (2, 0, 0, 1234)).replace(
                    PLATFORM.line_end, "\r\n")
                self.write_bytes("Foo.kestrova", mark + edited.encode(codec))
                output, status = run("-n", "-a", "Foo", "-p", self.project_argument())
                self.assert_run(output, status, success("Foo", (1, 2, 3, 1234), (2, 0, 0, 1234),
                                                        self.joined("kestrova.h")), 0)
                output, status = self.stamp()
                self.assert_run(output, status, success("Foo", (1, 2, 3, 1235), (2, 0, 0, 1235),
                                                        self.joined("kestrova.h")), 0)
                self.assertEqual(self.read_bytes("Foo.kestrova"),
                                 mark + record("Foo", (1, 2, 3, 1235), (2, 0, 0, 1235)).encode(codec))
                self.assertEqual(self.read("kestrova.h"), header((1, 2, 3, 1235), (2, 0, 0, 1235)))
                output, status = self.stamp()
                self.assertEqual(status, 0, output)
                self.assertEqual(self.read_bytes("Foo.kestrova"),
                                 mark + record("Foo", (1, 2, 3, 1236), (2, 0, 0, 1236)).encode(codec))
                self.assertEqual(self.listing(), ["Foo.kestrova", "kestrova.h"])

    def test_a_non_ascii_section_reads_back_in_utf16(self):
        name = "K\u00e4se\u65e5\U0001f600"
        self.write_bytes(name + ".kestrova", b"\xff\xfe" + record(name, (1, 0, 0, 7), (1, 0, 0, 7))
                         .encode("utf-16-le"))
        output, status = self.stamp(name)
        self.assertEqual(status, 0, output)
        self.assertEqual(self.read_bytes(name + ".kestrova"),
                         b"\xff\xfe" + record(name, (1, 0, 0, 8), (1, 0, 0, 8)).encode("utf-16-le"))

    def test_a_record_reads_the_same_on_every_system(self):
        # Windows' own profile reader takes a UTF-8 byte order mark for part of
        # the first line, so the record's section would be lost, and Wine's
        # reads "0b" as binary and no more than 29 characters of a value.
        # kestrova reads records with its own reader on every system, so a
        # record counts on from the same numbers wherever a build runs.
        text = ("\ufeff[Foo]\r\nfile_major=2\r\nfile_build=" + "0" * 40 + "41\r\n"
                "product_build=0b101\r\n")
        self.write("Foo.kestrova", text)
        output, status = run("-n", "-a", "Foo", "-p", self.project_argument())
        self.assert_run(output, status, success("Foo", (2, 0, 0, 41), (1, 0, 0, 0),
                                                self.joined("kestrova.h")), 0)
        self.assertEqual(self.read("Foo.kestrova"), text)
        output, status = self.stamp()
        self.assert_run(output, status, success("Foo", (2, 0, 0, 42), (1, 0, 0, 1),
                                                self.joined("kestrova.h")), 0)
        self.assertEqual(self.read("Foo.kestrova"), record("Foo", (2, 0, 0, 42), (1, 0, 0, 1)))

    def test_a_record_that_is_no_text_is_refused_and_kept(self):
        utf16 = record("Foo", (1, 0, 0, 5), (1, 0, 0, 5)).encode("utf-16-le")
        nul = "it holds a NUL character, which no text does"
        cases = [
            ("UTF-16 without a byte order mark", utf16, nul),
            ("UTF-16 cut short", b"\xff\xfe" + utf16[:-1], "it is UTF-16 of an odd number "
                                                             "of bytes, cut short"),
            ("zeroed by a crash", bytes(4096), nul),
            ("a NUL in a UTF-8 record", b"[Foo]\nfile_build=5\0\n", nul),
        ]
        for what, data, reason in cases:
            with self.subTest(what):
                self.write_bytes("Foo.kestrova", data)
                self.write("kestrova.h", "earlier")
                for arguments in [("-a", "Foo"), ("-n", "-a", "Foo")]:
                    output, status = run(*arguments, "-p", self.project_argument())
                    self.assert_run(output, status, failure("Couldn't open file %s (r): %s" % (
                        self.joined("Foo.kestrova"), reason)), 2053)
                    self.assertEqual(self.read_bytes("Foo.kestrova"), data)
                    self.assertEqual(self.read("kestrova.h"), "earlier")
                    self.assertEqual(self.listing(), ["Foo.kestrova", "kestrova.h"])

    def test_a_record_too_large_to_be_one_is_refused_without_reading_it_whole(self):
        # A sparse file of 100 GB, read with 200 MB of address space at most:
        # only its first 16 MiB are read.
        data = record("Foo", (1, 0, 0, 5), (1, 0, 0, 5)).encode()
        self.write_bytes("Foo.kestrova", data)
        os.truncate(self.path("Foo.kestrova"), 100 << 30)
        limit = limit_address_space(200000 << 10)
        for arguments in [("-a", "Foo"), ("-n", "-a", "Foo")]:
            output, status = run(*arguments, "-p", self.project_argument(), before=limit)
            self.assert_run(output, status, failure(
                "Couldn't open file %s (r): it is larger than 16 MiB, too large for a version "
                "record" % self.joined("Foo.kestrova")), 2053)
        self.assertEqual(os.path.getsize(self.path("Foo.kestrova")), 100 << 30)
        self.assertEqual(self.listing(), ["Foo.kestrova"])
        # A record of 16 MiB, comments before its section, is still read, and
        # one of a byte more is not.
        comments = b";" * ((16 << 20) - len(data) - 1) + b"\n"
        self.write_bytes("Foo.kestrova", comments + data)
        output, status = run("-a", "Foo", "-p", self.project_argument(), before=limit)
        self.assert_run(output, status, success("Foo", (1, 0, 0, 6), (1, 0, 0, 6),
                                                self.joined("kestrova.h")), 0)
        self.write_bytes("Foo.kestrova", b";" + comments + data)
        output, status = run("-a", "Foo", "-p", self.project_argument(), before=limit)
        self.assert_run(output, status, failure(
            "Couldn't open file %s (r): it is larger than 16 MiB, too large for a version "
            "record" % self.joined("Foo.kestrova")), 2053)
        self.assertEqual(os.path.getsize(self.path("Foo.kestrova")), (16 << 20) + 1)


class OutputTest(ProjectTestCase):
    """A result that can't be printed, and failures that are not kestrova's own."""

    def run_to(self, stdout, *arguments, before=None):
        process = start(*arguments, "-p", self.project_argument(), stdout=stdout, before=before)
        return finish_with_errors(process)

    def test_a_result_that_cant_be_printed_fails_the_run(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("needs /dev/full")
        full = "No space left on device"
        cases = [("a full disk", ["-a", "Foo"], 2060, full),
                 ("a failure on a full disk", ["-a", ""], 2050, full)]
        if not PLATFORM.windows:
            # Under Wine a closed output is one that Wine opens for itself.
            cases.append(("a closed output", ["-a", "Foo"], 2060, "Bad file descriptor"))
        for what, arguments, code, reason in cases:
            with self.subTest(what):
                with open("/dev/full", "wb") as device:
                    closed = what == "a closed output"
                    output, errors, status = self.run_to(
                        subprocess.DEVNULL if closed else device, *arguments,
                        before=(lambda: os.close(1)) if closed else None)
                self.assertEqual(output, "")
                self.assertEqual(errors, lines("Couldn't write the output: %s\n" % reason))
                self.assertEqual(status, reported_status(code))
        # Each run that could stamp did, as its failure says nothing of the files.
        self.assertEqual(self.read("Foo.kestrova"), record("Foo", (1, 0, 0, 2), (1, 0, 0, 2))
                         if not PLATFORM.windows else record("Foo", (1, 0, 0, 1), (1, 0, 0, 1)))

    def test_running_out_of_memory_names_itself(self):
        # A record of 16 MiB, the largest that is read, with 10 MB of address
        # space: reading it fails, and the run says why rather than "Undefined
        # error !", and changes nothing.
        limit = limit_address_space(10 << 20)
        if limit is None:
            self.skipTest("Wine and a sanitized build need more address space than any run")
        data = record("Foo", (1, 0, 0, 5), (1, 0, 0, 5)).encode()
        data = b";" * ((16 << 20) - len(data) - 1) + b"\n" + data
        with open(self.path("Foo.kestrova"), "wb") as file:
            file.write(data)
        for arguments in [("-a", "Foo"), ("-n", "-a", "Foo")]:
            output, status = run(*arguments, "-p", self.project_argument(), before=limit)
            self.assert_run(output, status, failure("Out of memory: std::bad_alloc"), -1)
        with open(self.path("Foo.kestrova"), "rb") as file:
            self.assertEqual(file.read(), data)
        self.assertEqual(self.listing(), ["Foo.kestrova"])

    def test_a_quiet_run_needs_no_output(self):
        with open(os.devnull if PLATFORM.windows else "/dev/full", "wb") as device:
            output, errors, status = self.run_to(device, "-q", "-a", "Foo")
        self.assertEqual((output, errors, status), ("", "", 0))
        self.assertEqual(self.read("Foo.kestrova"), record("Foo", (1, 0, 0, 1), (1, 0, 0, 1)))


class UnchangedFileTest(ProjectTestCase):
    """A file that a run would write with the bytes it holds keeps its inode and
    its time, so that a build that watches it compiles nothing again."""

    PAST = 1_000_000_000  # a time no run could give a file it writes

    def age(self, *names):
        for name in names:
            os.utime(self.path(name), (self.PAST, self.PAST))

    def identity(self, name):
        status = os.stat(self.path(name))
        return status.st_ino, status.st_mtime

    def assert_untouched(self, arguments, untouched):
        """Runs kestrova after Foo's build 417 and checks that it left the files untouched."""
        self.assertEqual(run("-a", "Foo", "-p", self.project_argument(), "-b", "417")[1], 0)
        self.age(*untouched)
        before = {name: (self.identity(name), self.read(name)) for name in untouched}
        output, status = run(*arguments, "-p", self.project_argument())
        self.assertEqual(status, 0, output)
        self.assertIn(lines("1.00.0000.0417\n"), output)
        self.assertEqual({name: (self.identity(name), self.read(name)) for name in untouched},
                         before)

    def test_the_same_build_number_again_changes_nothing(self):
        self.assert_untouched(["-a", "Foo", "-b", "417"], ["Foo.kestrova", "kestrova.h"])
        self.assertEqual(self.listing(), ["Foo.kestrova", "kestrova.h"])

    def test_another_applications_run_with_the_same_numbers_keeps_the_header(self):
        self.write("Bar.kestrova", record("Bar", (1, 0, 0, 417), (1, 0, 0, 417)))
        self.assert_untouched(["-a", "Bar", "-b", "417"], ["kestrova.h"])
        self.assertEqual(self.listing(), ["Bar.kestrova", "Foo.kestrova", "kestrova.h"])

    def test_a_counted_build_replaces_both_files(self):
        self.stamp()
        self.age("Foo.kestrova", "kestrova.h")
        self.stamp()
        for name in ("Foo.kestrova", "kestrova.h"):
            self.assertNotEqual(os.stat(self.path(name)).st_mtime, self.PAST, name)
        self.assertEqual(self.read("kestrova.h"), header((1, 0, 0, 2), (1, 0, 0, 2)))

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


def version_object(major, minor, revision, build):
    return {"major": major, "minor": minor, "revision": revision, "build": build,
            "text": version_line(major, minor, revision, build)}


class JsonResultTest(ProjectTestCase):
    """--json prints a run's result as one JSON object for scripts to read."""

    def folder(self):
        """A header directory whose name JSON must escape: a quote, a backslash
        and a control character where the system allows them, and letters
        beyond ASCII everywhere."""
        name = "h\u00e4\u20ac\U0001F600" + ("" if PLATFORM.windows else 'q"b\\t\t')
        os.mkdir(encoded(self.path(name)))
        return name

    def test_a_run_and_a_show_print_one_object(self):
        folder = self.folder()
        p, o = self.project_argument(), self.project_argument(self.path(folder))
        self.write("Foo.kestrova", record("Foo", (2, 1, 0, 7), (3, 0, 5, 9)))
        expected = {"application": "Foo",
                    "file_version": version_object(2, 1, 0, 8),
                    "product_version": version_object(3, 0, 5, 10),
                    "header": self.joined("kestrova.h", self.path(folder))}
        output, status = run("--json", "-a", "Foo", "-p", p, "-o", o)
        self.assertEqual(status, 0, output)
        self.assertEqual(output.count("\n"), 1, output)
        self.assertEqual(json.loads(output), expected)
        self.assertEqual(self.read(folder + "/kestrova.h"),
                         header((2, 1, 0, 8), (3, 0, 5, 10)))
        before = self.read("Foo.kestrova")
        output, status = run("-n", "-a", "Foo", "-p", p, "-o", o, "--json")
        self.assertEqual(status, 0, output)
        self.assertEqual(json.loads(output), expected)
        self.assertEqual(self.read("Foo.kestrova"), before)

    def test_an_application_name_that_json_escapes(self):
        application = "App \u00e4\u20ac" + ("" if PLATFORM.windows else ' "q" \t \x7f')
        output, status = run("-n", "--json", "-a", application, "-p", self.project_argument())
        self.assertEqual(status, 0, output)
        self.assertEqual(json.loads(output)["application"], application)
        self.assertEqual(json.loads(output)["file_version"], version_object(1, 0, 0, 0))
        self.assertEqual(os.listdir(self.project), [])

    def test_failures_print_on_stderr_and_quiet_runs_print_nothing(self):
        # Standard output holds JSON or nothing, so a script that reads it as
        # JSON never takes a failure for a parse error: the failure prints as it
        # would without --json, on stderr, before the system's reason.
        missing = self.project_argument(self.path("missing"))
        p = self.project_argument()
        # Rows: arguments, message, status, the system's reason.
        cases = [
            (["--json", "-a", "Foo", "-p", missing],
             "Couldn't open file %s/kestrova.h" % missing, 4711, missing_reason()),
            (["-n", "-a", "Foo", "-p", missing, "--json"],
             "Couldn't open file %s (r)" % self.joined("Foo.kestrova", self.path("missing")),
             2053, missing_reason()),
            (["--json", "-a", "Foo", "-p", p, "--jsno"], "Unknown argument --jsno", 2050, ""),
            (["--json"], "Argument -a is missing", 2050, ""),
            (["-a", "Foo", "--json"], "Argument -p is missing", 2050, ""),
            (["--json", "-a", "Foo", "-p", p, "--file-version", "-1.0.0"],
             "Argument --file-version takes a version major.minor.revision of three numbers "
             "from 0 to 2147483647", 2050, ""),
        ]
        for arguments, message, expected_status, reason in cases:
            with self.subTest(arguments=arguments):
                output, errors, status = run_with_errors(*arguments)
                self.assert_run(output, status, "", expected_status)
                self.assertEqual(errors, failure(message) + (reason_line(reason) if reason else ""))
                self.assertEqual(os.listdir(self.project), [])
        output, status = run("--json", "-q", "-a", "Foo", "-p", self.project_argument())
        self.assert_run(output, status, "", 0)
        self.assertEqual(self.read("Foo.kestrova"), record("Foo", (1, 0, 0, 1), (1, 0, 0, 1)))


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
        for output, status in [finish(process) for process in processes]:
            self.assert_run(output, status, "", 0)
        self.assertEqual(self.read("Foo.kestrova"),
                         record("Foo", (2, 1, 0, runs), (2, 1, 0, runs)))


class KeepBuildTest(ProjectTestCase):
    """--keep-build sets the versions of a release ahead of its build: it
    counts no build and writes no header, so the build that follows stamps the
    new version with the next number."""

    def test_versions_set_without_a_build(self):
        edited = record("Foo", (1, 2, 3, 7), (2, 0, 0, 9))
        header_path = self.joined("kestrova.h")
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
                    self.assert_run(output, status, success("Foo", file_version,
                                                            product_version, header_path), 0)
                    self.assertEqual(self.read("Foo.kestrova"),
                                     record("Foo", file_version, product_version))
                self.assertEqual(self.listing(), ["Foo.kestrova"])
                # The next run stamps the next build of the versions set.
                if product_version is not None:
                    self.stamp()
                    self.assertEqual(self.read("kestrova.h"), header(
                        file_version[:3] + (file_version[3] + 1,),
                        product_version[:3] + (product_version[3] + 1,)))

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


def commit_header(file_version, product_version, commit, dirty):
    """The header of a run with -g: the commit's macros before the closing #endif."""
    end = lines("#endif /* _kestrova */")
    block = lines('/* Source commit */\n#define VCS_COMMIT\t\t"%s"\n'
                  '#define VCS_COMMIT_SHORT\t"%s"\n#define VCS_DIRTY\t\t%d\n\n'
                  % (commit, commit[:12], int(dirty)))
    return header(file_version, product_version).replace(end, block + end)


def commit_line(commit, dirty):
    """The line that a run with -g prints after the header's path."""
    if not commit:
        return lines("(no commit)\n")
    return lines(commit + (" (modified)" if dirty else "") + "\n")


# Commits made by the tests carry these names, whatever the user's git configuration.
GIT_IDENTITY = {"GIT_AUTHOR_NAME": "Tester", "GIT_AUTHOR_EMAIL": "tester@example.com",
                "GIT_COMMITTER_NAME": "Tester", "GIT_COMMITTER_EMAIL": "tester@example.com",
                "GIT_CONFIG_NOSYSTEM": "1", "LC_ALL": "C"}


class SourceCommitTest(ProjectTestCase):
    """-g writes the commit of the git repository that holds the project
    directory, found as git finds it, into the header and changes nothing else."""

    def setUp(self):
        skip_unless_posix(self)
        if not shutil.which("git"):
            self.skipTest("needs git")
        super().setUp()
        # git never looks for a repository above the test's own directory, and
        # the user's own configuration plays no part.
        home = self.path("home")
        os.mkdir(home)
        environment = dict(GIT_IDENTITY, HOME=home, XDG_CONFIG_HOME=home,
                           GIT_CEILING_DIRECTORIES=self.project)
        patch = unittest.mock.patch.dict(os.environ, environment)
        patch.start()
        self.addCleanup(patch.stop)
        for name in ["GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY"]:
            os.environ.pop(name, None)

    def git(self, directory, *arguments):
        return subprocess.run(["git", "-C", directory] + list(arguments), check=True,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True).stdout.strip()

    def head(self, directory):
        return self.git(directory, "rev-parse", "HEAD")

    def repository(self, name, commits=1):
        """A repository with as many commits as asked of the tracked files
        main.c and version/version.c, whose directory the project's record goes in."""
        directory = self.path(name)
        os.makedirs(os.path.join(directory, "version"))
        self.git(directory, "init", "-q")
        for number in range(commits):
            for tracked in ["main.c", os.path.join("version", "version.c")]:
                with open(os.path.join(directory, tracked), "a") as source:
                    source.write("int commit%d;\n" % number)
                self.git(directory, "add", tracked)
            self.git(directory, "commit", "-q", "-m", "commit %d" % number)
        return directory

    def edit(self, path):
        with open(path, "a") as source:
            source.write("int edited;\n")

    # Each returns the project directory, the commit expected and whether the
    # tracked files differ from it.

    def clean(self):
        repository = self.repository("clean")
        return os.path.join(repository, "version"), self.head(repository), False

    def modified(self):
        repository = self.repository("modified")
        self.edit(os.path.join(repository, "main.c"))
        return os.path.join(repository, "version"), self.head(repository), True

    def staged(self):
        repository = self.repository("staged")
        self.edit(os.path.join(repository, "main.c"))
        self.git(repository, "add", "main.c")
        return os.path.join(repository, "version"), self.head(repository), True

    def untracked(self):
        repository = self.repository("untracked")
        self.edit(os.path.join(repository, "new.c"))
        return os.path.join(repository, "version"), self.head(repository), False

    def ignored(self):
        # A build tree inside the source tree, where kestrova_stamp puts the
        # project directory by default.
        repository = self.repository("ignored")
        with open(os.path.join(repository, ".gitignore"), "w") as ignore:
            ignore.write("build/\n")
        self.git(repository, "add", ".gitignore")
        self.git(repository, "commit", "-q", "-m", "ignore the build tree")
        project = os.path.join(repository, "build", "kestrova", "foo")
        os.makedirs(project)
        return project, self.head(repository), False

    def detached(self):
        repository = self.repository("detached", commits=2)
        self.git(repository, "checkout", "-q", "--detach", "HEAD~1")
        return os.path.join(repository, "version"), self.head(repository), False

    def worktree(self):
        # The worktree's branch has a commit of its own, and the main working
        # tree a change of its own, so neither can pass for the other.
        repository = self.repository("main")
        worktree = self.path("worktree")
        self.git(repository, "worktree", "add", "-q", "-b", "other", worktree)
        self.edit(os.path.join(worktree, "main.c"))
        self.git(worktree, "commit", "-q", "-a", "-m", "on the other branch")
        self.edit(os.path.join(repository, "main.c"))
        return os.path.join(worktree, "version"), self.head(worktree), False

    def submodule(self):
        library = self.repository("library")
        application = self.repository("application")
        self.git(application, "-c", "protocol.file.allow=always", "submodule", "add", "-q",
                 library, "library")
        self.git(application, "commit", "-q", "-m", "the library")
        self.edit(os.path.join(application, "main.c"))
        return (os.path.join(application, "library", "version"),
                self.head(os.path.join(application, "library")), False)

    def no_commit(self):
        repository = self.repository("empty", commits=0)
        self.edit(os.path.join(repository, "main.c"))
        self.git(repository, "add", "main.c")
        return os.path.join(repository, "version"), "", False

    def outside(self):
        directory = self.path("outside")
        os.mkdir(directory)
        return directory, "", False

    def assert_stamps(self, project, commit, dirty, *options):
        """Stamps with -g, then without it: the numbers count up alike, and the
        header without -g is the plain one."""
        record_path = os.path.join(project, "Foo.kestrova")
        header_path = os.path.join(project, "kestrova.h")
        output, status = run("-a", "Foo", "-p", project, "-g", *options)
        self.assert_run(output, status,
                        success("Foo", (1, 0, 0, 1), (1, 0, 0, 1), header_path) +
                        commit_line(commit, dirty), 0)
        with open(header_path) as written:
            self.assertEqual(written.read(), commit_header((1, 0, 0, 1), (1, 0, 0, 1),
                                                           commit, dirty))
        output, status = run("-a", "Foo", "-p", project, *options)
        self.assert_run(output, status,
                        success("Foo", (1, 0, 0, 2), (1, 0, 0, 2), header_path), 0)
        with open(record_path) as written:
            self.assertEqual(written.read(), record("Foo", (1, 0, 0, 2), (1, 0, 0, 2)))
        with open(header_path) as written:
            self.assertEqual(written.read(), header((1, 0, 0, 2), (1, 0, 0, 2)))

    def test_the_commit_of_the_repository_that_holds_the_project(self):
        for case in [self.clean, self.modified, self.staged, self.untracked, self.ignored,
                     self.detached, self.worktree, self.submodule, self.no_commit, self.outside]:
            with self.subTest(case=case.__name__):
                project, commit, dirty = case()
                self.assert_stamps(project, commit, dirty)

    def test_the_projects_own_files_dont_count_as_changes(self):
        # Committed records and header change on every run, but a change to a
        # source beside them counts.
        repository = self.repository("recorded")
        project = os.path.join(repository, "version")
        header_path = os.path.join(project, "kestrova.h")
        for application in ["Foo", "Bar"]:
            run("-a", application, "-p", project)
        self.git(repository, "add", "version")
        self.git(repository, "commit", "-q", "-m", "the records")
        commit = self.head(repository)
        for application, build, dirty in [("Foo", 2, False), ("Bar", 2, False), ("Foo", 3, True)]:
            if dirty:
                self.edit(os.path.join(project, "version.c"))
            output, status = run("-q", "-a", application, "-p", project, "-g")
            self.assertEqual((output, status), ("", 0))
            with open(header_path) as written:
                self.assertEqual(written.read(), commit_header((1, 0, 0, build), (1, 0, 0, build),
                                                               commit, dirty))

    def test_a_repository_named_by_git_dir(self):
        repository = self.repository("named", commits=2)
        project = self.path("elsewhere")
        os.mkdir(project)
        with unittest.mock.patch.dict(os.environ, {"GIT_DIR": os.path.join(repository, ".git"),
                                                   "GIT_WORK_TREE": repository}):
            self.assert_stamps(project, self.head(repository), False)

    def test_a_ceiling_above_the_project_hides_the_repository(self):
        repository = self.repository("above")
        project = os.path.join(repository, "version")
        with unittest.mock.patch.dict(os.environ, {"GIT_CEILING_DIRECTORIES": repository}):
            self.assert_stamps(project, "", False)

    def test_without_git_there_is_no_commit(self):
        repository = self.repository("no_git")
        with unittest.mock.patch.dict(os.environ, {"PATH": self.path("home")}):
            self.assert_stamps(os.path.join(repository, "version"), "", False)

    def test_json_holds_the_commit(self):
        project, commit, dirty = self.modified()
        for arguments in [("-a", "Foo"), ("-n", "-a", "Foo")]:
            with self.subTest(arguments=arguments):
                output, status = run(*arguments, "-p", project, "-g", "--json")
                self.assertEqual(status, 0, output)
                self.assertEqual(json.loads(output)["commit"],
                                 {"id": commit, "short": commit[:12], "dirty": dirty})
        output, status = run("-n", "-a", "Foo", "-p", project, "--json")
        self.assertNotIn("commit", json.loads(output))

    def test_show_prints_the_commit_and_changes_nothing(self):
        project, commit, dirty = self.modified()
        run("-a", "Foo", "-p", project, "-g")
        files = sorted(os.listdir(project))
        with open(os.path.join(project, "kestrova.h")) as written:
            before = written.read()
        output, status = run("-n", "-a", "Foo", "-p", project, "-g")
        self.assert_run(output, status,
                        success("Foo", (1, 0, 0, 1), (1, 0, 0, 1),
                                os.path.join(project, "kestrova.h")) + commit_line(commit, dirty),
                        0)
        self.assertEqual(sorted(os.listdir(project)), files)
        with open(os.path.join(project, "kestrova.h")) as written:
            self.assertEqual(written.read(), before)

    def test_parallel_runs_count_every_build_once(self):
        project, commit, _ = self.clean()
        processes = [start("-a", "Foo", "-p", project, "-g", "-q") for _ in range(10)]
        for process in processes:
            self.assertEqual(finish(process), ("", 0))
        with open(os.path.join(project, "Foo.kestrova")) as written:
            self.assertEqual(written.read(), record("Foo", (1, 0, 0, 10), (1, 0, 0, 10)))
        with open(os.path.join(project, "kestrova.h")) as written:
            self.assertEqual(written.read(),
                             commit_header((1, 0, 0, 10), (1, 0, 0, 10), commit, False))

    def files_of(self, directory):
        contents = {}
        for name in os.listdir(directory):
            with open(os.path.join(directory, name), "rb") as file:
                contents[name] = file.read()
        return contents

    def assert_unreadable_changes_nothing(self, project):
        """A -g run on a project whose repository git can't read fails with git's
        own words and leaves the project as it was, but for its lock files."""
        files = self.files_of(project)
        output, status = run("-a", "Foo", "-p", project, "-g")
        self.assert_run(output, status,
                        failure("Couldn't read the source commit of %s: %s"
                                % (project, self.git_failure(project))), 2057)
        for lock_file in PLATFORM.lock_files:
            files.setdefault(lock_file, b"")
        self.assertEqual(self.files_of(project), files)

    def git_failure(self, repository):
        """What git itself says of the repository, without its "fatal: "."""
        status = subprocess.run(["git", "-C", repository, "status"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)
        self.assertNotEqual(status.returncode, 0)
        return status.stderr.splitlines()[0].replace("fatal: ", "", 1)

    def missing_commit(self):
        repository = self.repository("missing")
        commit = self.head(repository)
        os.remove(os.path.join(repository, ".git", "objects", commit[:2], commit[2:]))
        return repository

    def foreign_owner(self):
        # git refuses a repository that another user owns, root too.
        if os.geteuid() != 0 or nobody() is None:
            return None
        repository = self.repository("foreign")
        for root, directories, files in os.walk(repository):
            for name in directories + files:
                os.lchown(os.path.join(root, name), nobody().pw_uid, nobody().pw_gid)
        os.chown(repository, nobody().pw_uid, nobody().pw_gid)
        return repository

    def test_a_repository_that_cant_be_read_changes_nothing(self):
        for case in [self.missing_commit, self.foreign_owner]:
            with self.subTest(case=case.__name__):
                repository = case()
                if repository is None:
                    self.skipTest("needs root and the user nobody to own a repository")
                project = os.path.join(repository, "version")
                # A missing record isn't made either, nor an earlier one changed.
                for earlier_record in [False, True]:
                    if earlier_record:
                        run("-a", "Foo", "-p", project)
                    self.assert_unreadable_changes_nothing(project)

    def test_a_repository_or_work_tree_that_leads_nowhere_fails_as_in_git(self):
        repository = self.repository("somewhere")
        empty = self.path("empty")
        os.mkdir(empty)
        cases = [
            ("GIT_DIR", "/nonexistent", os.path.join(repository, "version")),
            ("GIT_DIR", "/nonexistent", self.path("home")),
            ("GIT_DIR", empty, self.path("home")),
            ("GIT_WORK_TREE", "/nonexistent", self.path("home")),
            ("GIT_WORK_TREE", empty, self.path("home")),
        ]
        for variable, value, project in cases:
            with self.subTest(variable=variable, value=value, project=project), \
                    unittest.mock.patch.dict(os.environ, {variable: value}):
                self.assert_unreadable_changes_nothing(project)

    def test_the_files_that_the_run_writes_dont_count_as_changes(self):
        # The header goes into a directory of its own in the repository, and
        # the record is a link to a tracked file elsewhere in it.
        repository = self.repository("written")
        project = os.path.join(repository, "version")
        include = os.path.join(repository, "include")
        records = os.path.join(repository, "records")
        os.mkdir(include)
        os.mkdir(records)
        os.symlink(os.path.join(records, "Foo.kestrova"), os.path.join(project, "Foo.kestrova"))
        run("-a", "Foo", "-p", project, "-o", include)
        self.git(repository, "add", "-A")
        self.git(repository, "commit", "-q", "-m", "the record and header")
        commit = self.head(repository)
        header_path = os.path.join(include, "kestrova.h")
        for build, dirty in [(2, False), (3, False), (4, True)]:
            if dirty:
                self.edit(os.path.join(project, "version.c"))
            for show in [("-n",), ()]:
                output, status = run(*show, "-a", "Foo", "-p", project, "-o", include, "-g")
                shown = build - 1 if show else build
                self.assert_run(output, status,
                                success("Foo", (1, 0, 0, shown), (1, 0, 0, shown), header_path) +
                                commit_line(commit, dirty), 0)
            with open(header_path) as written:
                self.assertEqual(written.read(), commit_header((1, 0, 0, build),
                                                               (1, 0, 0, build), commit, dirty))
        with open(os.path.join(records, "Foo.kestrova")) as written:
            self.assertEqual(written.read(), record("Foo", (1, 0, 0, 4), (1, 0, 0, 4)))

    def marker_program(self, name, text):
        """A program that leaves the file "marker" behind when it runs, then
        does as the text says; its path."""
        programs = self.path("programs")
        os.makedirs(programs, exist_ok=True)
        path = os.path.join(programs, name)
        with open(path, "w") as program:
            program.write("#!/bin/sh\ntouch '%s'\n%s\n" % (self.path("marker"), text))
        os.chmod(path, 0o755)
        return path

    def attribute(self, attributes, line):
        with open(attributes, "a") as file:
            file.write(line + "\n")

    def hook(self, hooks):
        os.makedirs(hooks, exist_ok=True)
        shutil.copy2(self.marker_program("hook", "exit 0"),
                     os.path.join(hooks, "post-index-change"))

    def filter(self, repository, attributes, kind="clean", text="cat", required=False):
        self.attribute(attributes, "*.c filter=marker")
        self.git(repository, "config", "filter.marker." + kind, self.marker_program(kind, text))
        if required:
            self.git(repository, "config", "filter.marker.required", "true")

    def submodule_filter(self, repository):
        library = self.repository("library")
        self.git(repository, "-c", "protocol.file.allow=always", "submodule", "add", "-q",
                 library, "library")
        self.git(repository, "commit", "-q", "-m", "the library")
        submodule = os.path.join(repository, "library")
        self.filter(submodule, os.path.join(submodule, ".gitattributes"))

    def trusted_repository_of_another_user(self, repository):
        if os.geteuid() != 0 or nobody() is None:
            self.skipTest("needs root and the user nobody to own a repository")
        self.git(repository, "config", "core.fsmonitor", self.marker_program("monitor", "exit 1"))
        subprocess.run(["git", "config", "--global", "safe.directory", "*"], check=True)
        for root, directories, files in os.walk(repository):
            for name in directories + files:
                os.lchown(os.path.join(root, name), nobody().pw_uid, nobody().pw_gid)
        os.chown(repository, nobody().pw_uid, nobody().pw_gid)

    def test_no_program_that_a_repository_names_runs(self):
        def git_directory(repository):
            return os.path.join(repository, ".git")
        cases = {
            "file system monitor": lambda repository: self.git(
                repository, "config", "core.fsmonitor", self.marker_program("monitor", "exit 1")),
            "filter in info/attributes": lambda repository: self.filter(
                repository, os.path.join(git_directory(repository), "info", "attributes")),
            "filter in .gitattributes": lambda repository: self.filter(
                repository, os.path.join(repository, ".gitattributes")),
            "required filter": lambda repository: self.filter(
                repository, os.path.join(repository, ".gitattributes"), required=True),
            "filter process": lambda repository: self.filter(
                repository, os.path.join(repository, ".gitattributes"), "process", "exit 1"),
            "filter of a submodule": self.submodule_filter,
            "hook": lambda repository: self.hook(os.path.join(git_directory(repository), "hooks")),
            "hooks path": lambda repository: (
                self.hook(self.path("hooks")),
                self.git(repository, "config", "core.hooksPath", self.path("hooks"))),
            "trusted repository of another user": self.trusted_repository_of_another_user,
        }
        for name, plant in cases.items():
            with self.subTest(case=name):
                self.remove_project()
                os.makedirs(self.path("home"))
                repository = self.repository("planted")
                plant(repository)
                commit = self.head(repository)
                # Every source's time changes, so git must look at it again.
                for root, _, files in os.walk(repository):
                    for source in files:
                        if source.endswith(".c"):
                            os.utime(os.path.join(root, source), (1, 1))
                self.assert_stamps(os.path.join(repository, "version"), commit, False)
                self.assertFalse(os.path.exists(self.path("marker")))
                # git itself runs the program.
                subprocess.run(["git", "-C", repository, "status"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
                self.assertTrue(os.path.exists(self.path("marker")))


class GitStandInTest(ProjectTestCase):
    """-g on every platform, with a program in git's place that answers as git
    does: what kestrova asks git, and what it makes of each kind of answer."""

    def setUp(self):
        if not GIT_STAND_IN:
            self.skipTest("needs --git-stand-in")
        super().setUp()
        # A name with a blank shows that the path reaches git as one argument.
        os.rename(self.project, self.project + " blank")
        self.project += " blank"
        self.answers = self.path("answers")
        programs = self.path("programs")
        os.mkdir(self.answers)
        os.mkdir(programs)
        name = "git.exe" if PLATFORM.windows else "git"
        shutil.copy2(GIT_STAND_IN, os.path.join(programs, name))
        # Wine's PATH is made of WINEPATH, and the host's PATH must still find Wine.
        found = ({"WINEPATH": PLATFORM.argument(programs)} if PLATFORM.windows
                 else {"PATH": programs})
        patch = unittest.mock.patch.dict(
            os.environ, dict(found, GIT_STAND_IN=PLATFORM.argument(self.answers)))
        patch.start()
        self.addCleanup(patch.stop)

    def answer(self, output, errors="", status=0):
        for name, text in [("output", output), ("errors", errors), ("status", str(status))]:
            with open(os.path.join(self.answers, name), "w") as file:
                file.write(text)

    def stamp_with_commit(self):
        return run("-a", "Foo", "-p", self.project_argument(), "-g")

    def test_answers_make_the_commit_or_no_commit(self):
        commit = "0123456789abcdef0123456789abcdef01234567"
        changed = "1 .M N... 100644 100644 100644 %s %s main.c\n" % (commit, commit)
        cases = [
            ("clean", "# branch.oid %s\n# branch.head main\n" % commit, "", 0, commit, False),
            ("modified", "# branch.oid %s\n# branch.head main\n%s" % (commit, changed), "", 0,
             commit, True),
            ("SHA-256", "# branch.oid %s\n" % (commit + commit[:24]), "", 0,
             commit + commit[:24], False),
            ("before the first commit", "# branch.oid (initial)\n%s" % changed, "", 0, "", False),
            ("no repository", "",
             "fatal: not a git repository (or any of the parent directories): .git\n", 128, "",
             False),
        ]
        for name, output, errors, status, expected, dirty in cases:
            with self.subTest(case=name):
                self.answer(output, errors, status)
                self.write("Foo.kestrova", record("Foo", (1, 0, 0, 6), (2, 0, 0, 8)))
                output, status = self.stamp_with_commit()
                self.assert_run(output, status,
                                success("Foo", (1, 0, 0, 7), (2, 0, 0, 9),
                                        self.joined("kestrova.h")) + commit_line(expected, dirty),
                                0)
                self.assertEqual(self.read("kestrova.h"),
                                 commit_header((1, 0, 0, 7), (2, 0, 0, 9), expected, dirty))

    def called(self):
        """What the stand-in was asked since the last call of this."""
        called = os.path.join(self.answers, "called")
        with open(called) as file:
            text = file.read()
        os.remove(called)
        return text.splitlines()

    def git_call(self, *arguments):
        """One call of git as the stand-in notes it, with the options that keep
        git from running any program that a repository names."""
        return (["--no-pager", "--no-optional-locks", "-c", "core.fsmonitor=false", "-c",
                 "core.hooksPath=/dev/null"] + list(arguments) + ["LC_ALL=C"])

    def test_git_is_kept_from_running_what_the_repository_names(self):
        commit = "0123456789abcdef0123456789abcdef01234567"
        self.answer("# branch.oid %s\n" % commit)
        # Every filter that the configuration defines is switched off, whatever
        # its name; other settings are no filters.
        with open(os.path.join(self.answers, "config-output"), "w") as file:
            file.write("filter.lfs.clean\ngit-lfs clean -- %f\0filter.lfs.required\ntrue\0"
                       "filter.Odd.Name.process\nrun\0filter.nosubsection\nx\0core.bare\nfalse\0")
        with open(os.path.join(self.answers, "config-status"), "w") as file:
            file.write("0")
        output, status = self.stamp_with_commit()
        self.assert_run(output, status,
                        success("Foo", (1, 0, 0, 1), (1, 0, 0, 1), self.joined("kestrova.h")) +
                        commit_line(commit, False), 0)
        filters_off = []
        for name in ["Odd.Name", "lfs"]:
            for setting in ["clean=", "smudge=", "process=", "required=false"]:
                filters_off += ["-c", "filter.%s.%s" % (name, setting)]
        project = self.project_argument()
        self.assertEqual(
            self.called(),
            self.git_call("-C", project, "config", "-z", "--get-regexp", "^filter\\.") +
            self.git_call(*filters_off, "-c", "status.relativePaths=true", "-c",
                          "core.quotePath=false", "-C", project, "status", "--porcelain=v2",
                          "--branch", "--untracked-files=no", "--ignore-submodules=dirty",
                          "--no-ahead-behind", "--", ":(exclude,glob)*.kestrova",
                          ":(exclude,literal)kestrova.h"))
        # git reads "-c a=b=c" as a=(b=c), so a name with '=' can't be switched off.
        with open(os.path.join(self.answers, "config-output"), "w") as file:
            file.write("filter.a=b.clean\nrun\0")
        before = self.read("Foo.kestrova"), self.read("kestrova.h")
        output, status = self.stamp_with_commit()
        self.assert_run(output, status,
                        failure("Couldn't read the source commit of %s: the filter a=b can't be "
                                "kept from running" % project), 2057)
        self.assertEqual((self.read("Foo.kestrova"), self.read("kestrova.h")), before)

    def test_the_files_that_the_run_writes_are_no_change(self):
        commit = "0123456789abcdef0123456789abcdef01234567"
        entries = [
            ("ordinary", "1 .M N... 100644 100644 100644 {0} {0} {1}"),
            ("renamed", "2 R. N... 100644 100644 100644 {0} {0} R100 {1}\told.h"),
            ("unmerged", "u UU N... 100644 100644 100644 100644 {0} {0} {0} {1}"),
        ]
        # The header directory, the path that git prints from the project
        # directory, and whether that is a change.
        paths = [("out", "out/kestrova.h", False), ("out", "Foo.kestrova", False),
                 ("out", "main.c", True), ("out", "out", True)]
        if not PLATFORM.windows:
            paths += [('out "q"', '"out \\"q\\"/kestrova.h"', False),
                      ("out\tq", '"out\\tq/kestrova.h"', False),
                      ("out\x01", '"out\\001/kestrova.h"', False)]
        self.write("Foo.kestrova", record("Foo", (1, 0, 0, 6), (2, 0, 0, 8)))
        build = 6
        for kind, entry in entries:
            for directory, path, dirty in paths:
                with self.subTest(kind=kind, path=path):
                    if not os.path.isdir(self.path(directory)):
                        os.mkdir(self.path(directory))
                        self.write(os.path.join(directory, "kestrova.h"), "earlier")
                    self.answer("# branch.oid %s\n%s\n" % (commit, entry.format(commit, path)))
                    output, status = run("-a", "Foo", "-p", self.project_argument(), "-o",
                                         self.project_argument(self.path(directory)), "-g")
                    build += 1
                    self.assert_run(output, status,
                                    success("Foo", (1, 0, 0, build), (2, 0, 0, build + 2),
                                            self.joined("kestrova.h", self.path(directory))) +
                                    commit_line(commit, dirty), 0)

    def without_bound(self):
        """The environment without KESTROVA_GIT_TIMEOUT, for the default bound."""
        patch = unittest.mock.patch.dict(os.environ)
        patch.start()
        self.addCleanup(patch.stop)
        os.environ.pop("KESTROVA_GIT_TIMEOUT", None)

    def test_a_git_that_doesnt_finish_is_ended_at_the_bound(self):
        self.without_bound()
        with open(os.path.join(self.answers, "hang"), "w"):
            pass
        self.write("Foo.kestrova", record("Foo", (1, 0, 0, 6), (2, 0, 0, 8)))
        self.write("kestrova.h", "earlier")
        for bound, variable in [(10, ""), (2, "2")]:
            with self.subTest(bound=bound), \
                    unittest.mock.patch.dict(os.environ, {"KESTROVA_GIT_TIMEOUT": variable}):
                began = time.monotonic()
                process = start("-a", "Foo", "-p", self.project_argument(), "-g")
                output, status = finish_within(process, bound + 20)
                took = time.monotonic() - began
                self.assert_run(output, status,
                                failure("Couldn't read the source commit of %s: git didn't finish "
                                        "within %d s (KESTROVA_GIT_TIMEOUT)"
                                        % (self.project_argument(), bound)), 2057)
                self.assertGreaterEqual(took, bound)
                self.assertLess(took, bound + 10)
                # The stand-in was ended too: it no longer shows that it runs.
                hanging = os.path.join(self.answers, "hanging")
                shown = os.path.getsize(hanging)
                time.sleep(1)
                self.assertEqual(os.path.getsize(hanging), shown)
                self.assertEqual(self.read("Foo.kestrova"),
                                 record("Foo", (1, 0, 0, 6), (2, 0, 0, 8)))
                self.assertEqual(self.read("kestrova.h"), "earlier")
        # The lock was let go.
        output, status = self.stamp()
        self.assertEqual(status, 0, output)
        self.assertEqual(self.read("Foo.kestrova"), record("Foo", (1, 0, 0, 7), (2, 0, 0, 9)))

    def test_a_bound_that_isnt_a_number_of_seconds_is_refused(self):
        self.answer("", "fatal: not a git repository (or any of the parent directories): .git\n",
                    128)
        message = failure("Environment variable KESTROVA_GIT_TIMEOUT takes a number of seconds "
                          "from 1 to 86400")
        for value in ["0", "86401", "-1", "abc", " 5", "5s", "1.5", "999999999999"]:
            for show in [(), ("-n",)]:
                with self.subTest(value=value, show=show), \
                        unittest.mock.patch.dict(os.environ, {"KESTROVA_GIT_TIMEOUT": value}):
                    output, status = run(*show, "-a", "Foo", "-p", self.project_argument(), "-g")
                    self.assert_run(output, status, message, 2050)
                    self.assertEqual(self.listing(), ["answers", "programs"])
        with unittest.mock.patch.dict(os.environ, {"KESTROVA_GIT_TIMEOUT": "86400"}):
            output, status = self.stamp_with_commit()
        self.assert_run(output, status,
                        success("Foo", (1, 0, 0, 1), (1, 0, 0, 1), self.joined("kestrova.h")) +
                        commit_line("", False), 0)

    def test_what_git_leaves_holding_its_output_is_ended_at_the_bound(self):
        # git itself answers at once, but leaves a process behind that holds
        # its output open; meanwhile another run waits for the lock.
        self.answer("", "fatal: not a git repository (or any of the parent directories): .git\n",
                    128)
        with open(os.path.join(self.answers, "hold"), "w"):
            pass
        self.addCleanup(os.remove, os.path.join(self.answers, "hold"))
        with unittest.mock.patch.dict(os.environ, {"KESTROVA_GIT_TIMEOUT": "2"}):
            began = time.monotonic()
            with_commit = start("-a", "Foo", "-p", self.project_argument(), "-g")
            time.sleep(0.5)
            plain = start("-a", "Foo", "-p", self.project_argument())
            output, status = finish_within(with_commit, 20)
            self.assertLess(time.monotonic() - began, 12)
            self.assert_run(output, status,
                            failure("Couldn't read the source commit of %s: git didn't finish "
                                    "within 2 s (KESTROVA_GIT_TIMEOUT)"
                                    % self.project_argument()), 2057)
            output, status = finish_within(plain, 20)
        self.assert_run(output, status,
                        success("Foo", (1, 0, 0, 1), (1, 0, 0, 1), self.joined("kestrova.h")), 0)
        # What git left behind was ended too: it no longer shows that it runs.
        holding = os.path.join(self.answers, "holding")
        shown = os.path.getsize(holding)
        time.sleep(1)
        self.assertEqual(os.path.getsize(holding), shown)

    def test_answers_of_a_repository_that_cant_be_read(self):
        cases = [
            ("", "fatal: bad object HEAD\nmore\n", 128, "bad object HEAD"),
            ("", "", 3, "git ended with 3"),
            ("# branch.head main\n", "", 0, "git named no commit"),
            ("# branch.oid 0123abc\n", "", 0, "git named no commit"),
        ]
        for output, errors, status, reason in cases:
            with self.subTest(reason=reason, output=output):
                self.answer(output, errors, status)
                self.write("Foo.kestrova", record("Foo", (1, 0, 0, 6), (2, 0, 0, 8)))
                self.write("kestrova.h", "earlier")
                output, status = self.stamp_with_commit()
                self.assert_run(output, status,
                                failure("Couldn't read the source commit of %s: %s"
                                        % (self.project_argument(), reason)), 2057)
                self.assertEqual(self.read("Foo.kestrova"),
                                 record("Foo", (1, 0, 0, 6), (2, 0, 0, 8)))
                self.assertEqual(self.read("kestrova.h"), "earlier")

    def test_without_git_there_is_no_commit(self):
        no_git = {"WINEPATH": ""} if PLATFORM.windows else {"PATH": self.answers}
        with unittest.mock.patch.dict(os.environ, no_git):
            output, status = self.stamp_with_commit()
        self.assert_run(output, status,
                        success("Foo", (1, 0, 0, 1), (1, 0, 0, 1), self.joined("kestrova.h")) +
                        commit_line("", False), 0)
        self.assertEqual(self.read("kestrova.h"),
                         commit_header((1, 0, 0, 1), (1, 0, 0, 1), "", False))


def end_group(process):
    """Kills what is left of a process group: a kestrova that a killed tracer
    left behind holds the output pipe open."""
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def finish_within(process, seconds, errors=False):
    """Waits for a kestrova started in a process group of its own like finish,
    or like finish_with_errors where errors is set, but fails the test when it
    hasn't ended in time, so a hang fails in seconds."""
    try:
        process.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        end_group(process)
        process.communicate()
        raise AssertionError("kestrova hung for %d s" % seconds)
    return finish_with_errors(process) if errors else finish(process)


class LockOrderTest(ProjectTestCase):
    """Runs that lock two directories, and lock files reached by links: no run
    ever waits for ever, for another run or for itself, and none spins."""

    def setUp(self):
        skip_unless_posix(self)
        super().setUp()

    def start_group(self, *arguments, wrapper=()):
        """Starts kestrova in a process group of its own, ended with the test."""
        process = start(*arguments, wrapper=wrapper, before=os.setpgrp)
        self.addCleanup(end_group, process)
        return process

    def folders(self, *names):
        for name in names:
            os.mkdir(self.path(name))
        return [self.path(name) for name in names]

    def test_crossed_header_directories_never_wait_for_each_other(self):
        if not shutil.which("strace"):
            self.skipTest("needs strace")
        first, second = self.folders("X", "Y")
        # Each lock comes late, so that every run holds its first lock while
        # the crossed run takes its own: any order but one global one deadlocks.
        late = strace("-e", "inject=flock:delay_exit=300000")
        for _ in range(3):
            processes = [self.start_group("-a", "Foo", "-p", project, "-o", header, wrapper=late)
                         for project, header in [(first, second), (second, first)] * 2]
            for process in processes:
                output, status = finish_within(process, 30)
                self.assertEqual(status, 0, output)
        for project in (first, second):
            with open(os.path.join(project, "Foo.kestrova"), encoding="latin-1") as file:
                self.assertEqual(file.read(), record("Foo", (1, 0, 0, 6), (1, 0, 0, 6)))

    def test_a_lock_file_reached_under_two_names_is_locked_once(self):
        first, second = self.folders("X", "Y")
        os.symlink("../X/kestrova.lock", os.path.join(second, "kestrova.lock"))
        for project, header in [(first, second), (second, first)]:
            with self.subTest(project=project):
                process = self.start_group("-a", "Foo", "-p", project, "-o", header)
                output, status = finish_within(process, 10)
                self.assert_run(output, status,
                                success("Foo", (1, 0, 0, 1), (1, 0, 0, 1),
                                        header + "/kestrova.h"), 0)
        self.assertTrue(os.path.islink(os.path.join(second, "kestrova.lock")))
        for folder in (first, second):
            self.assertEqual(sorted(os.listdir(folder)),
                             ["Foo.kestrova", "kestrova.h", "kestrova.lock"])

    def test_a_dangling_lock_link_is_followed_or_named(self):
        project, = self.folders("P")
        os.symlink("../locks/P.lock", os.path.join(project, "kestrova.lock"))
        started = time.monotonic()
        result = finish_within(self.start_group("-a", "Foo", "-p", project), 10, errors=True)
        self.assert_failure(result, "Couldn't lock file %s/kestrova.lock: No such file or "
                            "directory" % project, 2056, "No such file or directory")
        self.assertLess(time.monotonic() - started, 5)
        self.assertEqual(os.listdir(project), ["kestrova.lock"])
        # With the directory it leads into, the link's target is made and locked.
        self.folders("locks")
        output, status = finish_within(self.start_group("-a", "Foo", "-p", project), 10)
        self.assert_run(output, status,
                        success("Foo", (1, 0, 0, 1), (1, 0, 0, 1), project + "/kestrova.h"), 0)
        self.assertEqual(os.listdir(self.path("locks")), ["P.lock"])
        self.assertTrue(os.path.islink(os.path.join(project, "kestrova.lock")))

    def test_a_link_switched_while_the_run_locks_again_is_followed_and_locked(self):
        if not shutil.which("strace"):
            self.skipTest("needs strace")
        project, first, second = self.folders("P", "A", "B")
        link = os.path.join(project, "Foo.kestrova")
        os.symlink("../A/Foo.kestrova", link)
        # Each lock comes half a second late: the link is switched after the
        # run has read it under its first lock, while it locks again.
        late = strace("-e", "inject=flock:delay_exit=500000")
        stamping = self.start_group("-a", "Foo", "-p", project, wrapper=late)
        time.sleep(1.0)
        os.remove(link)
        os.symlink("../B/Foo.kestrova", link)
        output, status = finish_within(stamping, 30)
        self.assert_run(output, status,
                        success("Foo", (1, 0, 0, 1), (1, 0, 0, 1), project + "/kestrova.h"), 0)
        self.assertEqual(sorted(os.listdir(second)), ["Foo.kestrova", "kestrova.lock"])
        self.assertEqual(os.listdir(first), ["kestrova.lock"])

    def test_a_lock_that_fails_where_a_link_leads_names_that_links_file(self):
        project, records, headers = self.folders("P", "R", "H")
        os.symlink("../R/Foo.kestrova", os.path.join(project, "Foo.kestrova"))
        os.symlink("../H/kestrova.h", os.path.join(project, "kestrova.h"))
        cases = [(records, "Couldn't open file %s/Foo.kestrova (wt)" % project, 2053),
                 (headers, "Couldn't open file %s/kestrova.h" % project, 4711)]
        for folder, message, expected_status in cases:
            with self.subTest(folder=folder):
                # A lock file that leads into a missing directory can't be taken.
                os.symlink("../missing/lock", os.path.join(folder, "kestrova.lock"))
                result = finish_within(
                    self.start_group("-a", "Foo", "-p", project), 10, errors=True)
                os.remove(os.path.join(folder, "kestrova.lock"))
                self.assert_failure(result, message, expected_status,
                                    "No such file or directory")
                self.assertEqual(os.listdir(folder), [])


class RemovedLockFileTest(ProjectTestCase):
    """A lock file removed while runs take turns at it, as a clean-up step of a
    build may remove it: every run still counts its own build."""

    def setUp(self):
        skip_unless_posix(self)
        super().setUp()

    def test_runs_count_every_build_once_while_the_lock_file_is_removed(self):
        loops, runs_per_loop = 4, 100
        stop = threading.Event()
        outcomes = []

        def remove_lock_file():
            while not stop.is_set():
                try:
                    os.remove(self.path("kestrova.lock"))
                except FileNotFoundError:
                    pass
                time.sleep(0.002)

        def stamp_in_turn():
            for _ in range(runs_per_loop):
                outcomes.append(run("-a", "Foo", "-p", self.project_argument()))

        remover = threading.Thread(target=remove_lock_file)
        stampers = [threading.Thread(target=stamp_in_turn) for _ in range(loops)]
        remover.start()
        try:
            for stamper in stampers:
                stamper.start()
            for stamper in stampers:
                stamper.join()
        finally:
            stop.set()
            remover.join()
        total = loops * runs_per_loop
        self.assertEqual([output for output, status in outcomes if status != 0], [])
        printed = sorted(output.split(PLATFORM.line_end)[3] for output, _ in outcomes)
        self.assertEqual(printed, [version_line(1, 0, 0, b) for b in range(1, total + 1)])
        self.assertEqual(self.read("Foo.kestrova"),
                         record("Foo", (1, 0, 0, total), (1, 0, 0, total)))
        self.assertEqual(self.read("kestrova.h"), header((1, 0, 0, total), (1, 0, 0, total)))


class LockFileAccessTest(ProjectTestCase):
    """Who may open a project's lock file, and so hold up its runs, and what a
    run says that has waited long for it."""

    def setUp(self):
        skip_unless_posix(self)
        super().setUp()

    def lock_file_mode(self):
        return stat.S_IMODE(os.stat(self.path("kestrova.lock")).st_mode)

    def test_only_those_who_may_write_the_project_may_read_the_lock_file(self):
        def no_umask():
            os.umask(0)
        # directory mode, mode of an earlier lock file or None, the lock file's mode after a run
        cases = [(0o755, None, 0o600), (0o775, None, 0o660), (0o1777, None, 0o660),
                 (0o755, 0o644, 0o600), (0o775, 0o666, 0o660), (0o755, 0o600, 0o600)]
        for directory_mode, earlier, expected in cases:
            with self.subTest(directory=oct(directory_mode), earlier=earlier and oct(earlier)):
                for name in os.listdir(self.project):
                    os.remove(self.path(name))
                os.chmod(self.project, directory_mode)
                if earlier is not None:
                    self.write("kestrova.lock", "")
                    os.chmod(self.path("kestrova.lock"), earlier)
                self.assertEqual(run("-a", "Foo", "-p", self.project_argument(), "-q",
                                     before=no_umask), ("", 0))
                self.assertEqual(oct(self.lock_file_mode()), oct(expected))

    def test_a_run_that_waits_five_seconds_says_for_which_lock_and_whom(self):
        import fcntl
        self.stamp()
        with open(self.path("kestrova.lock"), "r+") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            stamping = start("-a", "Foo", "-p", self.project_argument(), "-q")
            showing = start("-n", "-a", "Foo", "-p", self.project_argument(), "-q")
            time.sleep(6)
        with open("/proc/self/comm") as command:
            name = command.read().strip()
        said = ("kestrova: waited 5 s for the lock on %s, held by process %d (%s); "
                "still waiting\n" % (self.joined("kestrova.lock"), os.getpid(), name))
        for process in [stamping, showing]:
            self.assertEqual(finish_with_errors(process), ("", said, 0))


class LinkedDirectoryTest(ProjectTestCase):
    """Projects whose records and headers link into one directory, each run at
    once many times: every build counts, and no file takes another's content."""

    RUNS = 60

    def setUp(self):
        skip_unless_posix(self)
        super().setUp()
        for name in ["P1", "P2", "versions", "include"]:
            os.mkdir(self.path(name))

    def run_both(self, applications):
        """Runs each project's application RUNS times, all at once."""
        commands = [(project, application) for project, application in applications.items()
                    for _ in range(self.RUNS)]
        random.Random(18).shuffle(commands)
        processes = [start("-q", "-a", application, "-p", self.path(project))
                     for project, application in commands]
        for process in processes:
            output, status = finish(process)
            self.assertEqual((output, status), ("", 0))

    def test_records_and_headers_linked_into_one_directory_stay_apart(self):
        for project, application, header_name in [("P1", "A", "a_version.h"),
                                                  ("P2", "B", "b_version.h")]:
            os.symlink("../versions/%s.kestrova" % application,
                       self.path("%s/%s.kestrova" % (project, application)))
            os.symlink("../include/" + header_name, self.path(project + "/kestrova.h"))
        self.write("versions/B.kestrova", record("B", (7, 0, 0, 100), (7, 1, 0, 200)))
        self.run_both({"P1": "A", "P2": "B"})
        runs = self.RUNS
        self.assertEqual(self.read("versions/A.kestrova"),
                         record("A", (1, 0, 0, runs), (1, 0, 0, runs)))
        self.assertEqual(self.read("versions/B.kestrova"),
                         record("B", (7, 0, 0, 100 + runs), (7, 1, 0, 200 + runs)))
        self.assertEqual(self.read("include/a_version.h"),
                         header((1, 0, 0, runs), (1, 0, 0, runs)))
        self.assertEqual(self.read("include/b_version.h"),
                         header((7, 0, 0, 100 + runs), (7, 1, 0, 200 + runs)))
        self.assertEqual(sorted(os.listdir(self.path("versions"))),
                         ["A.kestrova", "B.kestrova", "kestrova.lock"])
        self.assertEqual(sorted(os.listdir(self.path("include"))),
                         ["a_version.h", "b_version.h", "kestrova.lock"])

    def test_projects_linking_to_one_record_count_every_build_of_both(self):
        for project in ["P1", "P2"]:
            os.symlink("../versions/Foo.kestrova", self.path(project + "/Foo.kestrova"))
        self.run_both({"P1": "Foo", "P2": "Foo"})
        builds = 2 * self.RUNS
        self.assertEqual(self.read("versions/Foo.kestrova"),
                         record("Foo", (1, 0, 0, builds), (1, 0, 0, builds)))

    def test_directories_in_place_of_the_temporary_files_are_passed_by(self):
        for name in [".kestrova-record.tmp", ".kestrova-header.tmp"]:
            os.mkdir(self.path(name))
        # A leftover under the next name, as a killed run leaves it, is replaced.
        self.write(".kestrova-record-1.tmp", "left over")
        for build in (1, 2, 3):
            output, status = self.stamp()
            self.assert_run(output, status,
                            success("Foo", (1, 0, 0, build), (1, 0, 0, build),
                                    self.joined("kestrova.h")), 0)
        self.assertEqual(self.listing(), [".kestrova-header.tmp", ".kestrova-record.tmp",
                                          "Foo.kestrova", "P1", "P2", "include", "kestrova.h",
                                          "versions"])


def test_user(name):
    """A user made for the tests with useradd, or None where none can be made."""
    if pwd is None:
        return None
    try:
        return pwd.getpwnam(name)
    except KeyError:
        pass
    if not shutil.which("useradd"):
        return None
    subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin",
                    name], check=False, capture_output=True)
    try:
        return pwd.getpwnam(name)
    except KeyError:
        return None


def refused_link(path):
    return failure("Couldn't follow link %s: it belongs neither to the user running kestrova "
                   "nor to the owner of what it leads to" % path)


class LinkOwnerTest(ProjectTestCase):
    """Links that another user planted: a run follows a link only where the
    link is its own user's, or its owner owns what it leads to; otherwise it
    names the link, exits with 2058 and changes nothing. Root runs included."""

    def setUp(self):
        skip_unless_root(self)
        self.mallory = test_user("kestrova-mallory")
        if self.mallory is None:
            self.skipTest("needs useradd to make a user")
        super().setUp()
        self.victims = tempfile.mkdtemp(prefix="kestrova-victims-")
        self.addCleanup(shutil.rmtree, self.victims)
        self.victim_texts = {"shadow-like": "root:secret\n", "passwd-like": "root:x:0:0\n"}
        for name, text in self.victim_texts.items():
            with open(os.path.join(self.victims, name), "w") as file:
                file.write(text)

    def plant(self, name, target, directory=None):
        """A link of mallory's in the project, or in directory."""
        link = os.path.join(directory or self.project, name)
        os.symlink(target, link)
        os.lchown(link, self.mallory.pw_uid, self.mallory.pw_gid)
        return link

    def snapshot(self):
        """The project's files, less a lock file, which a run may make before it
        meets the link; and the victims' files."""
        return ({name: self.read(name) if not os.path.islink(self.path(name))
                 else os.readlink(self.path(name)) for name in os.listdir(self.project)
                 if name != "kestrova.lock" or os.path.islink(self.path(name))},
                {name: open(os.path.join(self.victims, name)).read()
                 for name in os.listdir(self.victims)})

    def test_links_to_another_users_files_are_refused(self):
        shadow = os.path.join(self.victims, "shadow-like")
        passwd = os.path.join(self.victims, "passwd-like")
        missing = os.path.join(self.victims, "new")
        # name, target: each a link of mallory's; the other file a plain one.
        cases = [("Foo.kestrova", shadow), ("kestrova.h", passwd), ("Foo.kestrova", missing),
                 ("kestrova.h", missing), ("kestrova.lock", missing), ("kestrova.lock", shadow)]
        for name, target in cases:
            with self.subTest(name=name, target=target):
                for entry in os.listdir(self.project):
                    os.remove(self.path(entry))
                os.chown(self.project, self.mallory.pw_uid, self.mallory.pw_gid)
                self.write("Foo.kestrova", record("Foo", (1, 0, 0, 4), (1, 0, 0, 4)))
                self.write("kestrova.h", "earlier")
                if name != "kestrova.lock":
                    os.remove(self.path(name))
                link = self.plant(name, target)
                before = self.snapshot()
                output, status = self.stamp()
                self.assert_run(output, status, refused_link(link), 2058)
                self.assertEqual(self.snapshot(), before)
                # Showing the version follows the record's link as a run would.
                output, status = run("-n", "-a", "Foo", "-p", self.project_argument())
                if name == "Foo.kestrova":
                    self.assert_run(output, status, refused_link(link), 2058)
                else:
                    self.assertEqual(status, 0, output)
                self.assertEqual(self.snapshot(), before)

    def test_a_link_to_its_owners_own_file_is_followed(self):
        theirs = tempfile.mkdtemp(prefix="kestrova-theirs-")
        self.addCleanup(shutil.rmtree, theirs)
        os.chown(theirs, self.mallory.pw_uid, self.mallory.pw_gid)
        existing = os.path.join(theirs, "Foo.kestrova")
        with open(existing, "w") as file:
            file.write(record("Foo", (1, 0, 0, 4), (1, 0, 0, 4)))
        os.chown(existing, self.mallory.pw_uid, self.mallory.pw_gid)
        self.plant("Foo.kestrova", existing)
        # A missing file is made in a directory of the link's owner.
        self.plant("kestrova.h", os.path.join(theirs, "kestrova.h"))
        output, status = self.stamp()
        self.assert_run(output, status,
                        success("Foo", (1, 0, 0, 5), (1, 0, 0, 5), self.joined("kestrova.h")), 0)
        with open(existing) as file:
            self.assertEqual(file.read(), record("Foo", (1, 0, 0, 5), (1, 0, 0, 5)))
        for name in ["Foo.kestrova", "kestrova.h"]:
            self.assertEqual(os.stat(os.path.join(theirs, name)).st_uid, self.mallory.pw_uid)

    def test_a_link_in_a_sticky_shared_directory_keeps_the_kernels_promise(self):
        setting = "/proc/sys/fs/protected_symlinks"
        try:
            with open(setting) as file:
                earlier = file.read().strip()
            with open(setting, "w") as file:
                file.write("1")
        except OSError as error:
            self.skipTest("can't set fs.protected_symlinks: %s" % error)
        self.addCleanup(lambda: open(setting, "w").write(earlier))
        os.chmod(self.project, 0o1777)
        link = self.plant("kestrova.h", os.path.join(self.victims, "passwd-like"))
        # The kernel itself refuses to follow the link for root here.
        with self.assertRaises(PermissionError):
            open(link).close()
        before = self.snapshot()
        output, status = self.stamp()
        self.assert_run(output, status, refused_link(link), 2058)
        self.assertEqual(self.snapshot(), before)


class ReadOnlyForRootTest(ProjectTestCase):
    """A record or header without write permission bits is kept by a run as
    root exactly as by anyone else's: the same failure, nothing replaced."""

    def test_read_only_files_fail_a_root_run_as_any_other(self):
        skip_unless_root(self)
        text = record("Foo", (1, 0, 0, 3), (1, 0, 0, 3))
        # The reason is the one that a user whom the bits bind would meet.
        cases = [("Foo.kestrova", 0o444, "Couldn't open file %s (wt)" % self.joined("Foo.kestrova"),
                  2053),
                 ("Foo.kestrova", 0o400, "Couldn't open file %s (wt)" % self.joined("Foo.kestrova"),
                  2053),
                 ("kestrova.h", 0o444, "Couldn't open file %s/kestrova.h" % self.project, 4711),
                 ("kestrova.h", 0o000, "Couldn't open file %s/kestrova.h" % self.project, 4711)]
        for name, mode, message, code in cases:
            with self.subTest(name=name, mode=oct(mode)):
                self.write("Foo.kestrova", text)
                self.write("kestrova.h", "earlier")
                os.chmod(self.path(name), mode)
                self.assert_failure(self.stamp_with_errors(), message, code, "Permission denied")
                self.assertEqual(self.read("Foo.kestrova"), text)
                self.assertEqual(self.read("kestrova.h"), "earlier")
                self.assertEqual(self.listing(), ["Foo.kestrova", "kestrova.h"])
                os.chmod(self.path(name), 0o644)


def test_group(name, members):
    """A group made for the tests with groupadd, holding the members (users
    made with test_user), or None where none can be made."""
    import grp
    if not shutil.which("groupadd"):
        return None
    subprocess.run(["groupadd", "--system", name], check=False, capture_output=True)
    for member in members:
        subprocess.run(["usermod", "-a", "-G", name, member], check=False, capture_output=True)
    try:
        group = grp.getgrnam(name)
    except KeyError:
        return None
    return group if set(members) <= set(group.gr_mem) else None


class SharedProjectTest(ProjectTestCase):
    """A project that the members of a group share: a run by one keeps what the
    others need of the files, the group and the access control list among it."""

    def setUp(self):
        skip_unless_root(self)
        self.alice = test_user("kestrova-alice")
        self.bob = test_user("kestrova-bob")
        self.devs = self.alice and self.bob and test_group("kestrova-devs",
                                                           ["kestrova-alice", "kestrova-bob"])
        if self.devs is None:
            self.skipTest("needs useradd and groupadd to make users and a group")
        super().setUp()
        os.chown(self.project, self.alice.pw_uid, self.devs.gr_gid)
        os.chmod(self.project, 0o775)

    def stamp_as(self, user):
        """Stamps as user, a member of the group, with the umask of a shared project."""
        def become_member():
            os.setgroups([self.devs.gr_gid])
            os.setgid(user.pw_gid)
            os.setuid(user.pw_uid)
            os.umask(0o002)
        return run("-a", "Foo", "-p", self.project, before=become_member,
                   kestrova=unprivileged_copy())

    def ownership(self, name):
        status = os.stat(self.path(name))
        return status.st_uid, status.st_gid, status.st_mode & 0o7777

    def test_each_members_run_keeps_the_group(self):
        for build, user in enumerate([self.alice, self.bob, self.alice, self.bob], 1):
            with self.subTest(build=build, user=user.pw_name):
                output, status = self.stamp_as(user)
                self.assert_run(output, status,
                                success("Foo", (1, 0, 0, build), (1, 0, 0, build),
                                        self.joined("kestrova.h")), 0)
                for name in ["Foo.kestrova", "kestrova.h"]:
                    self.assertEqual(self.ownership(name)[1:], (self.devs.gr_gid, 0o664), name)

    def test_the_access_control_list_and_user_attributes_are_kept(self):
        if not shutil.which("setfacl"):
            self.skipTest("needs setfacl (Debian: acl)")
        self.stamp_as(self.alice)
        names = ["Foo.kestrova", "kestrova.h"]
        for name in names:
            subprocess.run(["setfacl", "-m", "u:kestrova-bob:rw,m::rw", self.path(name)],
                           check=True)
            os.setxattr(self.path(name), "user.origin", b"made by " + name.encode())
        kept = {name: {attribute: os.getxattr(self.path(name), attribute)
                       for attribute in ["system.posix_acl_access", "user.origin"]}
                for name in names}
        modes = {name: self.ownership(name)[2] for name in names}
        for build, runner in [(2, None), (3, self.bob)]:
            with self.subTest(runner="root" if runner is None else runner.pw_name):
                output, status = self.stamp() if runner is None else self.stamp_as(runner)
                self.assertEqual(status, 0, output)
                for name in names:
                    self.assertEqual({attribute: os.getxattr(self.path(name), attribute)
                                      for attribute in kept[name]}, kept[name], name)
                    self.assertEqual(self.ownership(name)[2], modes[name], name)


class ExhaustionTest(ProjectTestCase):
    """A system that runs out of descriptors or inodes: the run fails with the
    system's reason, and the files stay as they were."""

    def setUp(self):
        skip_unless_posix(self)
        super().setUp()

    def files(self):
        return {name: self.read(name) for name in self.listing()}

    def test_few_descriptors_fail_with_the_reason(self):
        for existing in (False, True):
            for name in self.listing():
                os.remove(self.path(name))
            if existing:
                self.stamp()
            # From too few descriptors to open anything up to enough for a run.
            for limit in range(3, 16):
                with self.subTest(existing=existing, limit=limit):
                    before = self.files()
                    process = start("-a", "Foo", "-p", self.project, wrapper=[
                        "sh", "-c", 'ulimit -n %d && exec "$0" "$@"' % limit])
                    output, errors = process.communicate()
                    # A sanitized build needs descriptors of its own: to load
                    # its libraries, and to tell readable memory (through a
                    # pipe) in its checks, which it otherwise reports wrongly.
                    if (b"error while loading shared libraries" in errors or
                            b"memory cannot be printed" in errors):
                        continue
                    output, status = decoded(output), process.returncode
                    if status == 0:
                        self.assertEqual(errors, b"")
                        break
                    message = output.split("\n")[2]
                    self.assertTrue(message.endswith(": Too many open files"), output)
                    self.assertEqual(decoded(errors), reason_line("Too many open files"))
                    self.assertIn(status, [reported_status(code) for code in (2053, 2056, 4711)])
                    # A run may have made the new record before it ran out.
                    self.assertIn(self.files(),
                                  [before] if existing else [{}, {"Foo.kestrova": new_record("Foo")}])
            self.assertEqual(status, 0, "no run succeeded with up to %d descriptors" % limit)

    def test_a_full_inode_table_is_a_failed_write(self):
        skip_unless_root(self)
        mounted = os.path.join(self.project, "tmpfs")
        os.mkdir(mounted)
        # The root directory, the project, its three files and two to fill.
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m,nr_inodes=7", "tmpfs",
                                 mounted], capture_output=True)
        if result.returncode != 0:
            self.skipTest("can't mount tmpfs: %s" % result.stderr.decode(errors="replace"))
        self.addCleanup(subprocess.run, ["umount", "-l", mounted], check=False)
        project = os.path.join(mounted, "project")
        os.mkdir(project)
        output, status = run("-q", "-a", "Foo", "-p", project)
        self.assertEqual(status, 0, output)
        fillers = []
        while True:
            filler = os.path.join(mounted, "filler%d" % len(fillers))
            try:
                open(filler, "w").close()
            except OSError:
                break
            fillers.append(filler)
        self.assertEqual(len(fillers), 2)

        def contents():
            return {name: open(os.path.join(project, name), "rb").read()
                    for name in os.listdir(project)}
        before = contents()
        # No inode left: the header's replacement is the first new file.
        self.assert_failure(run_with_errors("-a", "Foo", "-p", project),
                            "Couldn't write file %s/kestrova.h: No space left on device" % project,
                            2055, "No space left on device")
        self.assertEqual(contents(), before)
        # One inode left: the header's replacement takes it, the record's can't.
        os.remove(fillers.pop())
        self.assert_failure(run_with_errors("-a", "Foo", "-p", project),
                            "Couldn't write file %s/Foo.kestrova: No space left on device"
                            % project, 2055, "No space left on device")
        self.assertEqual(contents(), before)
        os.remove(fillers.pop())
        output, status = run("-a", "Foo", "-p", project)
        self.assert_run(output, status,
                        success("Foo", (1, 0, 0, 2), (1, 0, 0, 2), project + "/kestrova.h"), 0)


class HeldFileTest(ProjectTestCase):
    """Windows: a file that another program holds open without sharing it is
    waited for, up to ten seconds, rather than failing the build."""

    def setUp(self):
        if not HOLDER:
            self.skipTest("holding a file open stops its replacement only on Windows")
        super().setUp()
        output, status = self.stamp()
        self.assertEqual(status, 0, output)

    def hold(self, name, milliseconds):
        """Starts holding the file, and returns once it is held."""
        holder = subprocess.Popen(EMULATOR + [HOLDER, self.joined(name), str(milliseconds)],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(holder.communicate)
        self.addCleanup(holder.kill)
        self.assertEqual(holder.stdout.readline().strip(), b"held")
        return holder

    def test_a_file_held_for_a_second_never_fails_a_run(self):
        for build, name in enumerate(["kestrova.h", "Foo.kestrova"], 2):
            with self.subTest(name=name):
                self.hold(name, 1000)
                output, status = self.stamp()
                self.assert_run(output, status,
                                success("Foo", (1, 0, 0, build), (1, 0, 0, build),
                                        self.joined("kestrova.h")), 0)
                self.assertEqual(self.read("kestrova.h"), header((1, 0, 0, build), (1, 0, 0, build)))

    def test_a_file_held_too_long_fails_with_the_reason(self):
        self.hold("kestrova.h", 20000)
        started = time.monotonic()
        output, errors, status = self.stamp_with_errors()
        waited = time.monotonic() - started
        self.assertEqual(status, reported_status(2059), output)
        message = "Couldn't replace file %s, held open by another program: " % self.joined(
            "kestrova.h")
        self.assertTrue(output.startswith(banner() + message), output)
        # The message's reason, on a line of its own as every reason.
        reason = output.split(lines("\n"))[2][len(message):]
        self.assertEqual(errors, reason_line(reason))
        self.assertGreater(waited, 9)
        # The record took its place first; the header shows the earlier build.
        self.assertEqual(self.read("kestrova.h"), header((1, 0, 0, 1), (1, 0, 0, 1)))
        self.assertEqual(self.read("Foo.kestrova"), record("Foo", (1, 0, 0, 2), (1, 0, 0, 2)))


class MountedLockTest(ProjectTestCase):
    """A header directory that is the project directory seen through a
    lock-forwarding FUSE mount: its lock file is the project's under another
    device, which the run must not wait for while it holds it itself."""

    def mount(self):
        """The project directory X and the mount M that shows it."""
        skip_unless_root(self, "bindfs")
        if not os.path.exists("/dev/fuse"):
            self.skipTest("no /dev/fuse")
        project = self.path("X")
        mounted = self.path("M")
        os.mkdir(project)
        os.mkdir(mounted)
        result = subprocess.run(["bindfs", "--enable-lock-forwarding", "--multithreaded",
                                 project, mounted], capture_output=True)
        if result.returncode != 0:
            self.skipTest("can't mount: %s" % result.stderr.decode(errors="replace"))
        self.addCleanup(subprocess.run, ["umount", "-l", mounted], check=False)
        return project, mounted

    def test_a_lock_file_seen_through_a_mount_is_locked_once(self):
        project, mounted = self.mount()
        rounds, runs = 2, 8
        for _ in range(rounds):
            processes = []
            for first, second in [(project, mounted), (mounted, project)] * runs:
                process = start("-q", "-a", "Foo", "-p", first, "-o", second, before=os.setpgrp)
                self.addCleanup(end_group, process)
                processes.append(process)
            for process in processes:
                self.assertEqual(finish_within(process, 20), ("", 0))
        count = rounds * runs * 2
        self.assertEqual(self.read("X/Foo.kestrova"),
                         record("Foo", (1, 0, 0, count), (1, 0, 0, count)))

    def test_a_lock_file_that_says_access_denied_where_it_is_held_is_locked_once(self):
        # SMB refuses a lock that is held with EACCES. The second lock file
        # that the run locks is the first under the other device, which the
        # run only tries; strace makes that try fail so.
        project, mounted = self.mount()
        if not shutil.which("strace"):
            self.skipTest("needs strace")
        trace = self.path("trace")
        lock_files = [os.path.join(project, "kestrova.lock"),
                      os.path.join(mounted, "kestrova.lock")]
        for build, (first, second) in enumerate([(project, mounted), (mounted, project)], 1):
            with self.subTest(first=first):
                wrapper = strace("-o", trace, "-e", "trace=flock",
                                 "-e", "inject=flock:error=EACCES:when=2",
                                 "-P", lock_files[0], "-P", lock_files[1])
                self.assertEqual(run_with_errors("-q", "-a", "Foo", "-p", first, "-o", second,
                                                 wrapper=wrapper), ("", "", 0))
                self.assertIn("EACCES (Permission denied) (INJECTED)", self.read("trace"))
                self.assertEqual(self.read("X/Foo.kestrova"),
                                 record("Foo", (1, 0, 0, build), (1, 0, 0, build)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kestrova", required=True, help="the kestrova binary")
    parser.add_argument("--version", required=True, help="the version its banner names")
    parser.add_argument("--windows", action="store_true", help="kestrova is built for Windows")
    parser.add_argument("--emulator", help="Wine, or a script that runs Wine: runs the binaries")
    parser.add_argument("--launcher", help="report_exit_status.exe, to see full exit statuses")
    parser.add_argument("--windres", help="MinGW-w64's resource compiler")
    parser.add_argument("--holder", help="hold_file.exe, which holds a file open without sharing")
    parser.add_argument("--git-stand-in", help="git_stand_in, which answers as git would")
    options, rest = parser.parse_known_args()
    if options.emulator:
        EMULATOR.append(os.path.abspath(options.emulator))
    if options.launcher:
        LAUNCHER.append(os.path.abspath(options.launcher))
    global KESTROVA, WINDRES, VERSION, PLATFORM, HOLDER, GIT_STAND_IN
    KESTROVA = os.path.abspath(options.kestrova)
    WINDRES = options.windres
    HOLDER = options.holder and os.path.abspath(options.holder)
    GIT_STAND_IN = options.git_stand_in and os.path.abspath(options.git_stand_in)
    VERSION = options.version
    PLATFORM = Platform(windows=options.windows, wine=bool(options.emulator))
    result = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.testsRun == len(result.skipped):
        sys.exit(SKIPPED)


if __name__ == "__main__":
    main()
