"""Which build is this: the build mark that --mark writes, built into programs
of every shape that builds make, and read back by --what from them, from core
files, from a Windows program's version resource and from files of any kind."""

import json
import os
import resource
import shutil
import signal
import subprocess
import unittest

from .helpers import (PLATFORM, WINDRES, ProjectTestCase, banner, become, denied_reason, finish,
                      finish_within, finish_with_errors, lines, missing_reason, nobody,
                      reason_line, reported_status, run, run_with_errors, skip_unless_root,
                      strace, unprivileged_copy)


RESOURCE_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                               "examples", "windows", "version.rc")
MINGW_GCC = "x86_64-w64-mingw32-gcc"
NO_MARK_FOUND = 2061
UNREAD_FILE = 2062
DAMAGED_FILE = 2063

# The one source of a program that turns the mark on, and the program that
# calls it; the mark's constant itself is used nowhere.
VERSION_SOURCE = """#define KESTROVA_MARK
#include "kestrova.h"

#ifdef __cplusplus
extern "C"
#endif
const char* ProgramVersion(void) { return F_VER_STR; }
"""
MAIN_SOURCE = """#include <stdio.h>
#ifdef __cplusplus
extern "C"
#endif
const char* ProgramVersion(void);

int main(void) {
  puts(ProgramVersion());
  return 0;
}
"""
# Says it is ready, then waits to be dumped or killed. Linked after the mark's
# source, its 64 KiB of constants keep the mark's other data far from the
# page that the program's data shares with them, which a core keeps.
WAITING_SOURCE = """#include <signal.h>
#include <stdio.h>
#include <unistd.h>
const char* ProgramVersion(void);
static const char kPadding[1 << 16] = {1, 1};

int main(int argc, char** argv) {
  printf("%s ready %d\\n", ProgramVersion(), kPadding[argc - 1]);
  fflush(stdout);
  if (argc > 1) raise(SIGSEGV);
  pause();
  return 0;
}
"""
MARK_LINES = "Foo\n1.02.0003.0042\n2.00.0000.0042\n"
MARK_TEXT = "@(#)kestrova Foo file 1.02.0003.0042 product 2.00.0000.0042"


def entry(path, text):
    """A file's entry in the output of --what: its name, then what it shows."""
    return lines("%s\n%s" % (path, text))


def what_output(*entries):
    return banner() + lines("\n").join(entries)


def skip_without(test, *tools):
    for tool in tools:
        if not shutil.which(tool):
            test.skipTest("needs %s, which is not installed" % tool)


class MarkedProjectTestCase(ProjectTestCase):
    """A project stamped with the mark: Foo, file version 1.2.3 and product
    version 2.0.0 at build 42, with the sources above."""

    def setUp(self):
        if PLATFORM.windows:
            self.skipTest("builds Linux programs, which the native build's tests read")
        skip_without(self, "gcc")
        super().setUp()
        run("-a", "Foo", "-p", self.project, "-b", "42", "--file-version", "1.2.3",
            "--product-version", "2.0.0", "--mark", "-q")
        for name, text in (("version.c", VERSION_SOURCE), ("main.c", MAIN_SOURCE),
                           ("version.cpp", VERSION_SOURCE), ("main.cpp", MAIN_SOURCE),
                           ("waiting.c", WAITING_SOURCE)):
            self.write(name, text)

    def build(self, *command):
        done = subprocess.run(list(command), cwd=self.project, capture_output=True, text=True,
                              check=False)
        self.assertEqual(done.returncode, 0, "%s: %s" % (" ".join(command), done.stderr))

    def what(self, *names, options=()):
        """--what on files of the project, by their names: (stdout, stderr, status)."""
        return run_with_errors("--what", *[self.path(name) for name in names], *options)

    def assert_strings_find_the_mark(self, name):
        done = subprocess.run(["strings", self.path(name)], capture_output=True, text=True,
                              check=True)
        self.assertIn(MARK_TEXT, done.stdout.splitlines(), name)


class BuildShapeTest(MarkedProjectTestCase):
    """The mark is still there, for --what and for strings, after all that
    builds do to programs."""

    def setUp(self):
        super().setUp()
        skip_without(self, "strip", "ar", "strings", "g++")

    def test_every_shape_of_build_keeps_the_mark(self):
        shapes = [
            ("stripped", [["gcc", "-O2", "main.c", "version.c", "-o", "stripped"],
                          ["strip", "--strip-all", "stripped"]]),
            ("lto", [["gcc", "-O2", "-flto", "main.c", "version.c", "-o", "lto"]]),
            ("lto_cxx", [["g++", "-O2", "-flto", "main.cpp", "version.cpp", "-o", "lto_cxx"]]),
            ("gc_sections", [["gcc", "-O2", "-ffunction-sections", "-fdata-sections",
                              "-Wl,--gc-sections", "main.c", "version.c", "-o", "gc_sections"],
                             ["strip", "--strip-all", "gc_sections"]]),
            ("libversion.a", [["gcc", "-O2", "-c", "version.c", "-o", "version.o"],
                              ["ar", "rcs", "libversion.a", "version.o"]]),
            ("from_archive", [["gcc", "-O2", "-Wl,--gc-sections", "main.c", "-L.", "-lversion",
                               "-o", "from_archive"], ["strip", "--strip-all", "from_archive"]]),
            ("libversion.so", [["gcc", "-O2", "-shared", "-fPIC", "version.c", "-o",
                                "libversion.so"], ["strip", "--strip-all", "libversion.so"]]),
        ]
        if shutil.which(MINGW_GCC):
            shapes += [
                ("mingw.exe", [[MINGW_GCC, "-O2", "main.c", "version.c", "-o", "mingw.exe"]]),
                ("mingw_gc.exe", [[MINGW_GCC, "-O2", "-fdata-sections", "-Wl,--gc-sections",
                                   "-Wl,--undefined=kestrova_mark", "-s", "main.c", "version.c",
                                   "-o", "mingw_gc.exe"]]),
            ]
        else:
            print("what_test: no %s, so no MinGW program is built" % MINGW_GCC)
        for name, commands in shapes:
            for command in commands:
                self.build(*command)
        names = [name for name, _ in shapes]
        output, errors, status = self.what(*names)
        self.assertEqual(output, what_output(*[entry(self.path(name), MARK_LINES)
                                               for name in names]))
        self.assertEqual((errors, status), ("", 0))
        for name in names:
            with self.subTest(name):
                self.assert_strings_find_the_mark(name)

    def test_a_name_of_any_bytes_reads_back_as_it_is(self):
        # Quotes, a question mark before = as in a trigraph, a tab, UTF-8
        # and a digit after a byte that the literal must escape.
        name = 'Fo"o ??=?\t\u00e9 "1'
        run("-a", name, "-p", self.project, "--mark", "-q")
        for compiler in (["gcc", "-std=c99"], ["g++", "-std=c++11"]):
            self.build(*compiler, "-Wall", "-Wextra", "-Wpedantic", "-Werror", "-trigraphs", "-c",
                       "version.cpp" if compiler[0] == "g++" else "version.c", "-o", "version.o")
            with self.subTest(compiler[0]):
                self.assertEqual(self.what("version.o"),
                                 (what_output(entry(self.path("version.o"),
                                                    name + "\n1.00.0000.0001\n1.00.0000.0001\n")),
                                  "", 0))

    def test_the_commit_and_its_change_read_back(self):
        skip_without(self, "git")
        git = ["git", "-c", "user.name=t", "-c", "user.email=t@t"]
        self.build("git", "init", "-q")
        self.build(*git, "add", "main.c")
        self.build(*git, "commit", "-q", "-m", "main")
        commit = subprocess.run(["git", "rev-parse", "HEAD"], cwd=self.project, check=True,
                                capture_output=True, text=True).stdout.strip()
        self.write("main.c", MAIN_SOURCE + "\n")
        run("-a", "Foo", "-p", self.project, "-b", "42", "-g", "--mark", "-q")
        self.build("gcc", "-O2", "main.c", "version.c", "-o", "program")
        self.assertEqual(self.what("program"),
                         (what_output(entry(self.path("program"),
                                            MARK_LINES + "%s (modified)\n" % commit)), "", 0))


class CoreFileTest(MarkedProjectTestCase):
    """A core of a running stamped program names its build: the mark is a note
    in the program's first page, which a core keeps."""

    def setUp(self):
        super().setUp()
        self.build("gcc", "-O2", "version.c", "waiting.c", "-o", "waiting")

    def start_waiting(self, *arguments, before=None):
        process = subprocess.Popen([self.path("waiting")] + list(arguments), cwd=self.project,
                                   stdout=subprocess.PIPE, text=True, preexec_fn=before)
        self.addCleanup(process.stdout.close)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        self.assertEqual(process.stdout.readline(), "1.02.0042 ready 1\n")
        return process

    def test_a_core_from_gcore_shows_the_mark(self):
        skip_without(self, "gcore")
        process = self.start_waiting()
        done = subprocess.run(["gcore", "-o", self.path("core"), str(process.pid)],
                              capture_output=True, text=True, check=False, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr)
        core = "core.%d" % process.pid
        self.assertEqual(self.what(core), (what_output(entry(self.path(core), MARK_LINES)), "", 0))

    def test_a_core_dumped_by_a_signal_shows_the_mark(self):
        skip_unless_root(self)
        pattern_file = "/proc/sys/kernel/core_pattern"
        with open(pattern_file) as file:
            pattern = file.read()
        try:
            with open(pattern_file, "w") as file:
                file.write(self.path("dumped.%p"))
        except OSError as error:
            self.skipTest("can't set %s: %s" % (pattern_file, error))
        self.addCleanup(self.restore, pattern_file, pattern)

        def cores_on():
            resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY,
                                                      resource.RLIM_INFINITY))
        process = self.start_waiting("crash", before=cores_on)
        self.assertEqual(process.wait(timeout=300), -signal.SIGSEGV)
        core = "dumped.%d" % process.pid
        self.assertEqual(self.what(core), (what_output(entry(self.path(core), MARK_LINES)), "", 0))

    @staticmethod
    def restore(pattern_file, pattern):
        with open(pattern_file, "w") as file:
            file.write(pattern)


class VersionResourceTest(ProjectTestCase):
    """A Windows program stamped only through its resource script shows the
    versions its properties show."""

    def setUp(self):
        self.windres = WINDRES or shutil.which("x86_64-w64-mingw32-windres")
        if not self.windres or not shutil.which(MINGW_GCC):
            self.skipTest("needs MinGW-w64's %s and windres, which are not installed" % MINGW_GCC)
        super().setUp()

    def test_the_version_resource_reads_back(self):
        run("-a", "Foo", "-p", self.project_argument(), "-b", "42", "--file-version", "1.2.3",
            "--product-version", "2.0.0", "-q")
        shutil.copy(RESOURCE_SCRIPT, self.path("version.rc"))
        self.write("main.c", "int main(void) { return 0; }\n")
        for command in ([self.windres, "version.rc", "-O", "coff", "-o", "version.o"],
                        [MINGW_GCC, "-O2", "main.c", "version.o", "-o", "program.exe"]):
            subprocess.run(command, cwd=self.project, check=True, capture_output=True)
        program = self.joined("program.exe")
        self.assertEqual(run("--what", program),
                         (what_output(entry(program, "(version resource)\n1.02.0003.0042\n"
                                                     "2.00.0000.0042\n")), 0))
        output, status = run("--what", program, "--json")
        self.assertEqual(status, 0)
        self.assertEqual(json.loads(output)["files"][0]["version_resource"]["file_version"],
                         {"major": 1, "minor": 2, "revision": 3, "build": 42,
                          "text": "1.02.0003.0042"})


class AnyFileTest(ProjectTestCase):
    """What every build of kestrova reads, kestrova.exe too: a mark in any
    bytes, and a file without one, a directory and a missing file, each with
    its status, the worst of which the run ends with."""

    def test_each_file_gets_its_entry_and_the_run_the_worst_status(self):
        with open(self.path("marked"), "wb") as file:
            file.write(b"\x00" * 5000 + MARK_TEXT.encode() + b"\x00" + b"\xff" * 5000)
        self.write("plain", "no mark here\n")
        os.mkdir(self.path("directory"))
        marked, plain, directory, missing = (self.joined(name) for name in
                                             ("marked", "plain", "directory", "missing"))
        self.assertEqual(run("--what", marked), (what_output(entry(marked, MARK_LINES)), 0))
        self.assertEqual(run("--what", marked, plain),
                         (what_output(entry(marked, MARK_LINES), entry(plain, "(no build mark)\n")),
                          reported_status(NO_MARK_FOUND)))
        output, errors, status = run_with_errors("--what", directory, plain, missing)
        self.assertEqual(output, what_output(
            entry(directory, "Couldn't read file %s: it is a directory\n" % directory),
            entry(plain, "(no build mark)\n"),
            entry(missing, "Couldn't read file %s\n" % missing)))
        self.assertEqual((errors, status), (reason_line(missing_reason()),
                                            reported_status(UNREAD_FILE)))


class BadFileTest(MarkedProjectTestCase):
    """Any file: each gets a message and a status of its own, never a crash or
    a hang, and the files after it are read all the same."""

    def setUp(self):
        super().setUp()
        self.build("gcc", "-O2", "main.c", "version.c", "-o", "program")

    def cut(self, name, size, cut_name):
        with open(self.path(name), "rb") as whole, open(self.path(cut_name), "wb") as cut:
            cut.write(whole.read(size))

    def test_each_bad_file_gets_its_message_and_status(self):
        with open(self.path("garbage"), "wb") as file:
            file.write(bytes((i * 7919 + 13) % 251 for i in range(100000)) + b"@(#)kestrova x\0")
        # The mark lies in the first page, before the cut.
        self.cut("program", 8192, "cut_program")
        os.mkdir(self.path("directory"))
        os.mkfifo(self.path("fifo"))
        cases = [
            ("garbage", "(no build mark)\n", "", NO_MARK_FOUND),
            ("cut_program", MARK_LINES + "Damaged file %s: its section headers lie past its "
             "end, cut short\n" % self.path("cut_program"), "", DAMAGED_FILE),
            ("directory", "Couldn't read file %s: it is a directory\n" % self.path("directory"),
             "", UNREAD_FILE),
            ("fifo", "Couldn't read file %s: it is no regular file but a FIFO, a device or a "
             "socket\n" % self.path("fifo"), "", UNREAD_FILE),
            ("missing", "Couldn't read file %s\n" % self.path("missing"),
             reason_line(missing_reason()), UNREAD_FILE),
        ]
        if shutil.which(MINGW_GCC):
            self.build(MINGW_GCC, "-O2", "main.c", "version.c", "-o", "program.exe")
            self.cut("program.exe", 2000, "cut_program.exe")
            cases.append(("cut_program.exe", "Damaged file %s: its symbol table lies past its "
                          "end, cut short\n" % self.path("cut_program.exe"), "", DAMAGED_FILE))
        for name, text, reason, status in cases:
            with self.subTest(name):
                # A FIFO without a writer would hold a run that waits on it.
                process = self.start_group("--what", self.path(name), self.path("program"))
                output, errors, run_status = finish_within(process, 60, finish_with_errors)
                self.assertEqual(output, what_output(entry(self.path(name), text),
                                                     entry(self.path("program"), MARK_LINES)))
                self.assertEqual((errors, run_status), (reason, reported_status(status)))

    def test_a_file_that_may_not_be_read_is_named(self):
        skip_unless_root(self)
        user = nobody()
        if user is None:
            self.skipTest("root reads any file, and there is no user nobody to run as")
        os.chmod(self.project, 0o755)
        os.chmod(self.path("program"), 0o000)
        output, errors, status = run_with_errors("--what", self.path("program"),
                                                 before=become(user), kestrova=unprivileged_copy())
        self.assertEqual(output, what_output(entry(self.path("program"), "Couldn't read file %s\n"
                                                   % self.path("program"))))
        self.assertEqual((errors, status), (reason_line(denied_reason()),
                                            reported_status(UNREAD_FILE)))

    def test_a_read_that_fails_is_named_and_the_next_file_read(self):
        skip_unless_root(self, "strace")
        # The second read of the first file fails, as a bad disk's would. Only
        # the reads of that file count: a dynamic loader reads with pread64 too.
        output, errors, status = run_with_errors(
            "--what", self.path("program"), self.path("program"),
            wrapper=strace("-P", self.path("program"), "-e", "trace=pread64",
                           "-e", "inject=pread64:error=EIO:when=2"))
        self.assertEqual(output, what_output(
            entry(self.path("program"), "Couldn't read file %s\n" % self.path("program")),
            entry(self.path("program"), MARK_LINES)))
        self.assertEqual((errors, status), (reason_line("Input/output error"),
                                            reported_status(UNREAD_FILE)))

    def test_a_file_of_several_gibibytes_is_read_through(self):
        # Sparse: its holes take no room, and read as zeros at once.
        with open(self.path("program"), "rb") as file:
            program = file.read()
        with open(self.path("large"), "wb") as file:
            file.write(b"@(#)kestrova First file 1.00.0000.0001 product 1.00.0000.0001\0")
            file.seek((4 << 30) - 30)
            file.write(b"@(#)kestrova Across file 1.00.0000.0002 product 1.00.0000.0002\0")
            file.seek(5 << 30)
            file.write(program)
        process = self.start_group("--what", self.path("large"), "--json")
        output, status = finish_within(process, 600, finish)
        self.assertEqual(status, 0)
        read = json.loads(output)["files"][0]
        self.assertEqual([mark["application"] for mark in read["marks"]],
                         ["First", "Across", "Foo"])
        self.assertEqual(read["status"], 0)

    def test_json_names_each_file_with_its_status(self):
        os.mkdir(self.path("directory"))
        output, errors, status = self.what("program", "directory", "main.c", options=["--json"])
        self.assertEqual((errors, status), ("", reported_status(UNREAD_FILE)))
        files = json.loads(output)["files"]
        self.assertEqual([(f["path"], f["status"]) for f in files],
                         [(self.path("program"), 0), (self.path("directory"), UNREAD_FILE),
                          (self.path("main.c"), NO_MARK_FOUND)])
        self.assertEqual(files[0]["marks"][0]["product_version"]["text"], "2.00.0000.0042")
        self.assertEqual(files[1]["message"],
                         "Couldn't read file %s: it is a directory" % self.path("directory"))
        # A damaged file goes before one without a mark, a file that can't be
        # read before both.
        self.cut("program", 8192, "cut_program")
        self.assertEqual(self.what("main.c", "cut_program")[2], reported_status(DAMAGED_FILE))


if __name__ == "__main__":
    unittest.main()
