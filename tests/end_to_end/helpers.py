"""What every area of the end-to-end tests shares: the command line that names
the build under test, starting and finishing kestrova, the texts it prints and
writes, the base class of a test in a fresh project directory, and the checks
that skip a test without its system, privilege or tool."""

import argparse
import atexit
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

try:
    import pwd
except ImportError:  # Windows, where no run needs another user
    pwd = None

USAGE = "\n\n-a {app}  application/projname\n-p {path} path to project\n"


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


def command_line():
    """The build under test, as CMake names it, and what is left for unittest:
    the classes and tests to run."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--kestrova", required=True, help="the kestrova binary")
    parser.add_argument("--version", required=True, help="the version its banner names")
    parser.add_argument("--windows", action="store_true", help="kestrova is built for Windows")
    parser.add_argument("--emulator", help="Wine, or a script that runs Wine: runs the binaries")
    parser.add_argument("--launcher", help="report_exit_status.exe, to see full exit statuses")
    parser.add_argument("--windres", help="MinGW-w64's resource compiler")
    parser.add_argument("--holder", help="hold_file.exe, which holds a file open without sharing")
    parser.add_argument("--git-stand-in", help="git_stand_in, which answers as git would")
    return parser.parse_known_args()


# Read once, as the tests are imported, so that every area's module sees the
# same build under the same names.
OPTIONS, UNITTEST_ARGUMENTS = command_line()
KESTROVA = os.path.abspath(OPTIONS.kestrova)
VERSION = OPTIONS.version
# Runs kestrova on this host where it is built for another system.
EMULATOR = [os.path.abspath(OPTIONS.emulator)] if OPTIONS.emulator else []
# Runs kestrova and reports its full exit status, which the emulator doesn't.
LAUNCHER = [os.path.abspath(OPTIONS.launcher)] if OPTIONS.launcher else []
WINDRES = OPTIONS.windres  # compiles Windows resource scripts, when built for Windows
HOLDER = OPTIONS.holder and os.path.abspath(OPTIONS.holder)  # holds a file open, on Windows
# Answers kestrova -g as git would, where no real git can run.
GIT_STAND_IN = OPTIONS.git_stand_in and os.path.abspath(OPTIONS.git_stand_in)
PLATFORM = Platform(windows=OPTIONS.windows, wine=bool(OPTIONS.emulator))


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


# What a run says on stderr, once, when it has waited long for a lock that
# other runs hold. Where many runs start at once on a busy machine, one may
# wait that long for its turn.
WAIT_NOTICE = re.compile(r"kestrova: waited [0-9]+ s for the lock on [^\n]*; still waiting\r?\n")


def finish_in_turn(process):
    """Waits like finish for a kestrova started at once with many others on
    one lock: its stderr may hold the notice of a long wait, and nothing else."""
    output, errors, status = finish_with_errors(process)
    if WAIT_NOTICE.sub("", errors):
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


def user_named(name):
    """The user of that name, or None where there is none."""
    if pwd is None:
        return None
    try:
        return pwd.getpwnam(name)
    except KeyError:
        return None


def nobody():
    """The user whom permissions bind, as whom root runs the tests of permissions."""
    return user_named("nobody")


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
    """What a successful run prints; a header_path of None for a run that
    writes no header, which prints no path."""
    printed = [application, version_line(*file_version), version_line(*product_version)]
    if header_path is not None:
        printed.append(header_path)
    return banner() + lines("".join(line + "\n" for line in printed))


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

    def start_group(self, *arguments, wrapper=()):
        """Starts kestrova in a process group of its own, ended with the test,
        so that finish_within can end all of a run that hangs."""
        process = start(*arguments, wrapper=wrapper, before=os.setpgrp)
        self.addCleanup(end_group, process)
        return process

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


def end_group(process):
    """Kills what is left of a process group: a kestrova that a killed tracer
    left behind holds the output pipe open."""
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def ended_or_waiting_for_a_lock(process, pid, seconds=60):
    """Waits until process has ended or its kestrova, pid, waits for a lock
    that /proc/locks shows."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return
        with open("/proc/locks") as locks:
            if any(fields[1] == "->" and fields[5] == str(pid)
                   for fields in (line.split() for line in locks)):
                return
        time.sleep(0.01)
    raise AssertionError("the run neither ended nor waited for a lock within %d s" % seconds)


def finish_within(process, seconds, finisher=finish):
    """Waits for a kestrova started in a process group of its own, as by
    start_group, with the finisher, such as finish_with_errors or
    finish_in_turn, but fails the test when it hasn't ended in time, so a
    hang fails in seconds."""
    try:
        process.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        end_group(process)
        process.communicate()
        raise AssertionError("kestrova hung for %d s" % seconds)
    return finisher(process)
