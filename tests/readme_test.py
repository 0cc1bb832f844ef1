#!/usr/bin/env python3
"""Checks every code block of the README as a user would copy it.

Each fenced block is preceded, on the line just before its fence, by a marker
that says how it is checked:

    <!-- check: <fixture> [<role>] -->    run in the fixture of that name
    <!-- check: not run: <reason> -->      an example or a sample output

A fixture is a fresh project that the block is copied into exactly as
written, as the file or the commands of its role; blocks that name the same
fixture are checked together. A block without a marker, a marker without a
block, an unknown fixture or role, or a fixture missing a block fails the
test, so no new block goes unchecked.

C blocks compile with -Wall -Wextra -Werror -Wmissing-prototypes
-Wstrict-prototypes, C++ with the flags that apply to C++; the Make, Ninja,
Meson and CMake blocks build their projects with the installed kestrova, and
the programs print the versions they were built with.

Usage: tests/readme_test.py <kestrova build directory>, which it installs
into a temporary prefix first.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
README = os.path.join(SOURCE_DIR, "README.md")
RECIPES = os.path.join(SOURCE_DIR, "tests", "recipes")

C_FLAGS = ["-Wall", "-Wextra", "-Wpedantic", "-Werror", "-Wmissing-prototypes",
           "-Wstrict-prototypes"]
# -Wmissing-prototypes and -Wstrict-prototypes are for C only; C++ takes
# -Wmissing-declarations for the same fault.
CXX_FLAGS = ["-Wall", "-Wextra", "-Wpedantic", "-Werror", "-Wmissing-declarations"]

MARKER = re.compile(r"^\s*<!-- check: (.*) -->\s*$")
FENCE = re.compile(r"^(\s*)```")

# The version source of the CMake projects, which includes each program's own
# kestrova.h; main.c and bar.c of tests/recipes call its version().
CMAKE_VERSION_SOURCE = """#include "kestrova.h"

const char* version(void);

const char* version(void) { return F_VER_STR; }
"""

CMAKE_START = "cmake_minimum_required(VERSION 3.25)\nproject(readme LANGUAGES C)\n"


class Failure(Exception):
    pass


class Block:
    def __init__(self, line, marker, text):
        self.line = line
        self.marker = marker
        self.text = text


def read_blocks(path):
    """The README's fenced blocks with their markers and their text, each
    line without the indentation of the fence."""
    with open(path, encoding="utf-8") as readme:
        lines = readme.read().split("\n")
    blocks, problems = [], []
    at = 0
    while at < len(lines):
        fence = FENCE.match(lines[at])
        marker = MARKER.match(lines[at])
        if marker and not (at + 1 < len(lines) and FENCE.match(lines[at + 1])):
            problems.append("line %d: a marker that no code block follows" % (at + 1))
        if not fence:
            at += 1
            continue
        indent = len(fence.group(1))
        end = at + 1
        while end < len(lines) and not FENCE.match(lines[end]):
            end += 1
        if end == len(lines):
            problems.append("line %d: a code block that is never closed" % (at + 1))
            break
        previous = MARKER.match(lines[at - 1]) if at > 0 else None
        if previous is None:
            problems.append("line %d: a code block without a <!-- check: ... --> marker"
                            % (at + 1))
        text = "".join(line[indent:] + "\n" for line in lines[at + 1:end])
        blocks.append(Block(at + 1, previous.group(1).strip() if previous else None, text))
        at = end + 1
    return blocks, problems


def run(command, cwd, env=None):
    result = subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        raise Failure("%s in %s exited with %d:\n%s" % (" ".join(command), cwd,
                                                        result.returncode, result.stdout))
    return result.stdout


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)


def expect_equal(what, expected, actual):
    if expected != actual:
        raise Failure("%s: expected %r, got %r" % (what, expected, actual))


class Fixtures:
    """Each fixture: the roles of its blocks, and the check that runs them in
    the fresh directory `work`."""

    def __init__(self, prefix, work):
        self.prefix = prefix
        self.work = work
        self.env = dict(os.environ, PATH=os.path.join(prefix, "bin") + os.pathsep +
                        os.environ["PATH"], CFLAGS=" ".join(C_FLAGS))
        self.env.pop("BUILD_NUMBER", None)

    def project(self, name):
        """A fresh project directory with the sources of tests/recipes."""
        project = os.path.join(self.work, name)
        os.makedirs(project, exist_ok=True)
        for source in ("main.c", "bar.c", "util.c", "util.h", "foo_version.c", "bar_version.c"):
            shutil.copy(os.path.join(RECIPES, source), project)
        return project

    def expect_programs(self, directory, build=1, programs=("foo", "bar")):
        printed = {"foo": "1.00.%04d 42\n", "bar": "bar 1.00.%04d 42\n"}
        for program in programs:
            expect_equal(program + " in " + directory, printed[program] % build,
                         run([os.path.join(directory, program)], directory))

    def expect_only(self, directory, names, what):
        left = sorted(name for name in os.listdir(directory) if not name.startswith(".ninja_"))
        expect_equal(what, sorted(names), left)

    def path_without(self, *tools):
        """A PATH with every program of this one but the tools."""
        directory = tempfile.mkdtemp(prefix="path-", dir=self.work)
        for entry in self.env["PATH"].split(os.pathsep):
            if not os.path.isdir(entry):
                continue
            for name in os.listdir(entry):
                link = os.path.join(directory, name)
                if name not in tools and not os.path.lexists(link):
                    os.symlink(os.path.join(entry, name), link)
        return directory

    # C and C++.

    def check_c_header(self, blocks):
        # A header's text, compiled in a source that includes it, so that a
        # block of macros alone is no empty translation unit.
        directory = tempfile.mkdtemp(prefix="c-header-", dir=self.work)
        write(os.path.join(directory, "block.h"), blocks[""])
        write(os.path.join(directory, "source.c"),
              '#include "block.h"\n\nint source(void);\n\nint source(void) { return 0; }\n')
        run(["cc", *C_FLAGS, "-c", "source.c"], directory)

    def check_version_source(self, blocks):
        directory = os.path.join(self.work, "version-source")
        write(os.path.join(directory, "program_version.c"), blocks["program_version.c"])
        write(os.path.join(directory, "program_version.h"), blocks["program_version.h"])
        run(["kestrova", "-q", "-a", "foo", "-p", "."], directory, self.env)
        run(["cc", *C_FLAGS, "-c", "program_version.c"], directory)
        run(["c++", *CXX_FLAGS, "-x", "c++", "-c", "program_version.c"], directory)

    def check_build_mark(self, blocks):
        # The command stamps a git project with the mark, the version source
        # turns it on, and the program it links reads back with --what.
        directory = os.path.join(self.work, "build-mark")
        write(os.path.join(directory, "program_version.c"), blocks["program_version.c"])
        write(os.path.join(directory, "program_version.h"),
              "const char* ProgramVersion(void);\nconst char* ProgramRevision(void);\n")
        write(os.path.join(directory, "main.c"),
              '#include <stdio.h>\n#include "program_version.h"\n\n'
              'int main(void) { return puts(ProgramVersion()) < 0; }\n')
        git = ["git", "-c", "user.name=readme", "-c", "user.email=readme@example.com"]
        run(git + ["init", "-q"], directory)
        run(git + ["add", "main.c"], directory)
        run(git + ["commit", "-qm", "main"], directory)
        commit = run(["git", "rev-parse", "HEAD"], directory).strip()
        run(["sh", "-c", blocks["command"]], directory, self.env)
        run(["cc", *C_FLAGS, "-O2", "-o", "foo", "main.c", "program_version.c"], directory)
        run(["strip", "--strip-all", "foo"], directory)
        read = run(["kestrova", "--what", "foo"], directory, self.env)
        # The sources that aren't committed are untracked, which leaves the
        # commit unmodified.
        expect_equal("kestrova --what foo", "foo\nfoo\n1.00.0000.0001\n1.00.0000.0001\n%s\n"
                     % commit, read[read.index("\n\n") + 2:])

    # Make, Ninja and Meson: two programs, stamped once each, a build with
    # nothing changed that does no work, and a clean that keeps the records.

    def check_make_recipe(self, blocks):
        project = self.project("make")
        sources = os.listdir(project)
        write(os.path.join(project, "Makefile"), blocks[""])
        run(["make"], project, self.env)
        self.expect_programs(project)
        expect_equal("make with nothing changed", "make: Nothing to be done for 'all'.\n",
                     run(["make"], project, self.env))
        run(["make", "clean"], project, self.env)
        self.expect_only(project, sources + ["Makefile", "foo.kestrova", "bar.kestrova",
                                             "kestrova.lock"], "what make clean left")

    def check_ninja_recipe(self, blocks):
        project = self.project("ninja")
        sources = os.listdir(project)
        write(os.path.join(project, "build.ninja"), blocks[""])
        run(["ninja"], project, self.env)
        self.expect_programs(project)
        expect_equal("ninja with nothing changed", "ninja: no work to do.\n",
                     run(["ninja"], project, self.env))
        run(["ninja", "-t", "clean"], project, self.env)
        self.expect_only(project, sources + ["build.ninja", "foo.kestrova", "bar.kestrova",
                                             "kestrova.lock"], "what ninja -t clean left")

    def check_meson_recipe(self, blocks):
        if shutil.which("meson") is None:
            print("SKIPPED: the Meson block needs meson (Debian: meson)")
            return
        # tests/meson, which the install test builds after each change, is
        # this recipe with a second program: the block is in it as written.
        with open(os.path.join(SOURCE_DIR, "tests", "meson", "meson.build"),
                  encoding="utf-8") as tested:
            if blocks[""] not in tested.read():
                raise Failure("tests/meson/meson.build doesn't hold the README's recipe")
        project = self.project("meson")
        tree = os.path.join(self.work, "meson-build")
        write(os.path.join(project, "meson.build"), "project('readme', 'c')\n" + blocks[""])
        run(["meson", "setup", tree, project], self.work, self.env)
        run(["ninja"], tree, self.env)
        self.expect_programs(tree, programs=("foo",))
        expect_equal("Meson with nothing changed", "ninja: no work to do.\n",
                     run(["ninja"], tree, self.env))
        run(["ninja", "clean"], tree, self.env)
        if os.path.exists(os.path.join(tree, "foo_version.h")):
            raise Failure("ninja clean left foo_version.h")
        # Without the tools that read a shared library's interface, the
        # configuration says what the stamp then can't tell.
        output = run(["meson", "setup", os.path.join(self.work, "meson-no-readelf"), project],
                     self.work, dict(self.env, PATH=self.path_without("readelf", "nm")))
        if "WARNING: without readelf and nm, every change to " not in output:
            raise Failure("no warning of a missing readelf:\n" + output)

    # CMake: each block in a project of its own, configured against the
    # installed package.

    def cmake_build(self, project, *options, env=None):
        tree = os.path.join(project, "build")
        run(["cmake", "-S", project, "-B", tree, "-G", "Ninja",
             "-DCMAKE_PREFIX_PATH=" + self.prefix, *options], project, env or self.env)
        run(["cmake", "--build", tree], project, env or self.env)
        return tree

    def cmake_project(self, name, lists):
        project = self.project(name)
        write(os.path.join(project, "version.c"), CMAKE_VERSION_SOURCE)
        write(os.path.join(project, "CMakeLists.txt"), lists)
        return project

    def check_cmake_stamp(self, blocks):
        tree = self.cmake_build(self.cmake_project("cmake-stamp", CMAKE_START + blocks[""]))
        self.expect_programs(tree)

    def check_cmake_stamp_options(self, blocks):
        project = self.cmake_project("cmake-stamp-options", CMAKE_START +
                                     "find_package(kestrova 1.0 REQUIRED)\n"
                                     "add_executable(foo main.c util.c version.c)\n" + blocks[""])
        tree = self.cmake_build(project, env=dict(self.env, BUILD_NUMBER="417"))
        self.expect_programs(tree, build=417, programs=("foo",))
        if not os.path.exists(os.path.join(project, "version", "foo.kestrova")):
            raise Failure("RECORD_DIRECTORY version made no record in version/")

    def kestrova_from_sources(self, name, blocks, *options):
        project = self.cmake_project(name, CMAKE_START +
                                     "add_executable(foo main.c util.c version.c)\n" + blocks[""])
        tree = self.cmake_build(project, *options)
        self.expect_programs(tree, programs=("foo",))

    def check_cmake_subdirectory(self, blocks):
        # The block's path/to/kestrova, as a project keeps kestrova's sources.
        link = os.path.join(self.work, "cmake-subdirectory", "path", "to", "kestrova")
        os.makedirs(os.path.dirname(link))
        os.symlink(SOURCE_DIR, link)
        self.kestrova_from_sources("cmake-subdirectory", blocks)

    def check_cmake_fetch(self, blocks):
        # FetchContent takes the sources from this directory instead of the
        # block's URL, which stays as written.
        self.kestrova_from_sources("cmake-fetch", blocks,
                                   "-DFETCHCONTENT_SOURCE_DIR_KESTROVA=" + SOURCE_DIR)

    def check_cmake_version(self, blocks):
        # The record of the block's comment, foo 1.02.0000.0041.
        project = os.path.join(self.work, "cmake-version")
        write(os.path.join(project, "version", "foo.kestrova"),
              "[foo]\nfile_major=1\nfile_minor=2\nfile_revision=0\nfile_build=41\n"
              "product_major=1\nproduct_minor=2\nproduct_revision=0\nproduct_build=41\n")
        write(os.path.join(project, "CMakeLists.txt"),
              "cmake_minimum_required(VERSION 3.25)\nfind_package(kestrova 1.0 REQUIRED)\n" +
              blocks[""])
        output = run(["cmake", "-S", project, "-B", os.path.join(project, "build"),
                      "-DCMAKE_PREFIX_PATH=" + self.prefix], project, self.env)
        if "-- foo 1.02.0000.0041\n" not in output:
            raise Failure("kestrova_version showed no foo 1.02.0000.0041:\n" + output)

    def check_cmake_cross(self, blocks):
        if shutil.which("x86_64-w64-mingw32-gcc-posix") is None:
            print("SKIPPED: the cross build's block needs MinGW-w64 "
                  "(Debian: gcc-mingw-w64-x86-64-posix)")
            return
        project = self.cmake_project("cmake-cross", CMAKE_START + blocks[""] +
                                     "add_executable(foo main.c util.c version.c)\n"
                                     "kestrova_stamp(foo APPLICATION foo)\n")
        tree = self.cmake_build(project, "--toolchain",
                                os.path.join(SOURCE_DIR, "cmake", "mingw-w64-x86_64.cmake"))
        if not os.path.exists(os.path.join(tree, "foo.exe")):
            raise Failure("the cross build made no foo.exe")

    # Records, scripts and resources.

    def check_record(self, blocks):
        project = os.path.join(self.work, "record")
        write(os.path.join(project, "Foo.kestrova"), blocks[""])
        output = run(["kestrova", "-n", "-a", "Foo", "-p", project], project, self.env)
        expect_equal("the versions of the record's block", ["1.02.0003.0042", "2.00.0000.0042"],
                     output.split("\n")[3:5])

    def check_json_version(self, blocks):
        if shutil.which("jq") is None:
            print("SKIPPED: the block that reads --json needs jq (Debian: jq)")
            return
        project = os.path.join(self.work, "json-version")
        os.makedirs(os.path.join(project, "version"))
        run(["kestrova", "-q", "-a", "foo", "-p", "version"], project, self.env)
        output = run(["bash", "-e", "-c", blocks[""] + 'printf "%s" "$file_version"'], project,
                     self.env)
        expect_equal("the file version the script read", "1.00.0000.0001", output)

    def check_ci_command(self, blocks):
        # A project with its record in version/, built in build/, by a CI job
        # that numbers its builds.
        project = tempfile.mkdtemp(prefix="ci-", dir=self.work)
        os.mkdir(os.path.join(project, "version"))
        os.mkdir(os.path.join(project, "build"))
        run(["sh", "-e", "-c", blocks[""]], project, dict(self.env, BUILD_NUMBER="417"))
        with open(os.path.join(project, "build", "kestrova.h"), encoding="utf-8") as header:
            if "#define F_VER_BUILD\t\t417\n" not in header.read():
                raise Failure("the CI command stamped no build 417")

    def check_windows_resource(self, blocks):
        if shutil.which("x86_64-w64-mingw32-windres") is None:
            print("SKIPPED: the resource script's blocks need MinGW-w64 "
                  "(Debian: binutils-mingw-w64-x86-64)")
            return
        project = os.path.join(self.work, "windows-resource")
        write(os.path.join(project, "version.rc"), blocks["version.rc"])
        run(["sh", "-e", "-c", blocks["commands"]], project, self.env)
        if not os.path.exists(os.path.join(project, "version.o")):
            raise Failure("windres made no version.o")

    # The fixtures by name, and the roles of the blocks that each takes.
    TABLE = {
        "c-header": (check_c_header, [""]),
        "version-source": (check_version_source, ["program_version.c", "program_version.h"]),
        "build-mark": (check_build_mark, ["program_version.c", "command"]),
        "make-recipe": (check_make_recipe, [""]),
        "ninja-recipe": (check_ninja_recipe, [""]),
        "meson-recipe": (check_meson_recipe, [""]),
        "cmake-stamp": (check_cmake_stamp, [""]),
        "cmake-stamp-options": (check_cmake_stamp_options, [""]),
        "cmake-subdirectory": (check_cmake_subdirectory, [""]),
        "cmake-fetch": (check_cmake_fetch, [""]),
        "cmake-version": (check_cmake_version, [""]),
        "cmake-cross": (check_cmake_cross, [""]),
        "record": (check_record, [""]),
        "json-version": (check_json_version, [""]),
        "ci-command": (check_ci_command, [""]),
        "windows-resource": (check_windows_resource, ["commands", "version.rc"]),
    }


# The fixtures that check each of their blocks on its own.
SINGLE = ("c-header", "ci-command")


def group(blocks, problems):
    """The blocks to run, fixture by fixture: a list of (fixture, {role: text})
    in the README's order; the blocks of SINGLE each on their own."""
    groups = {}
    order = []
    for block in blocks:
        if block.marker is None:
            continue
        if block.marker.startswith("not run:"):
            if not block.marker[len("not run:"):].strip():
                problems.append("line %d: not run, but with no reason" % block.line)
            continue
        name, _, role = block.marker.partition(" ")
        if name not in Fixtures.TABLE:
            problems.append("line %d: no fixture %r" % (block.line, name))
            continue
        if role not in Fixtures.TABLE[name][1]:
            problems.append("line %d: fixture %s takes no block %r" % (block.line, name, role))
            continue
        key = name if name not in SINGLE else "%s:%d" % (name, block.line)
        if key not in groups:
            groups[key] = (name, {})
            order.append(key)
        if role in groups[key][1]:
            problems.append("line %d: a second block %r for fixture %s" % (block.line, role, name))
        groups[key][1][role] = block.text
    for key in order:
        name, roles = groups[key]
        missing = set(Fixtures.TABLE[name][1]) - set(roles)
        if missing:
            problems.append("fixture %s lacks its blocks %s" % (name, ", ".join(sorted(missing))))
    return [groups[key] for key in order]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: %s <kestrova build directory>" % sys.argv[0])
    blocks, problems = read_blocks(README)
    groups = group(blocks, problems)
    if problems:
        sys.exit("FAILED: the README's code blocks:\n  " + "\n  ".join(problems))
    with tempfile.TemporaryDirectory() as work:
        prefix = os.path.join(work, "prefix")
        run(["cmake", "--install", os.path.abspath(sys.argv[1]), "--prefix", prefix], work)
        fixtures = Fixtures(prefix, os.path.join(work, "projects"))
        os.mkdir(fixtures.work)
        failed = []
        for name, roles in groups:
            print("== README block check:", name, flush=True)
            try:
                Fixtures.TABLE[name][0](fixtures, roles)
            except Failure as failure:
                failed.append("%s: %s" % (name, failure))
    if failed:
        sys.exit("FAILED:\n" + "\n".join(failed))
    print("== every README code block checked (%d blocks, %d checks)" % (len(blocks), len(groups)))


if __name__ == "__main__":
    main()
