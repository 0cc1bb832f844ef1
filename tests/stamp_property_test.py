#!/usr/bin/env python3
"""One number, one binary: builds tests/stamp_rules with a generator, makes
one change after another to every way into its programs, and checks after
every build of every configuration that each program whose bytes changed
carries a build number one more than its application counted before and that
no other binary of it carried, that each program whose bytes didn't change
kept its number, and that a build that follows with nothing changed does no
work.

Usage: stamp_property_test.py <kestrova prefix> <source dir> <work dir> <generator>
"""

import hashlib
import json
import os
import re
import shutil
import subprocess
import sys

PROGRAMS = ["app", "tool", "far"]
# The application of each program.
APPLICATIONS = {"app": "app", "tool": "tool #$'\"&*", "far": "far"}

# Each step: what it changes, the file whose numbers it sets, or the cache
# variable it configures anew, and the programs whose bytes it changes.
STEPS = [
    ("a source of a static library", "plain.c", ["app"]),
    ("a library reached through INTERFACE_LINK_LIBRARIES", "deep.c", ["app"]),
    ("a shared library", "shared.c", ["app"]),
    ("a library of a generator expression", "gexlib.c", ["app"]),
    ("an INTERFACE library's source", "iface.c", ["app"]),
    ("a library of another directory", "other/other.c", ["app", "tool"]),
    ("a header of the version source", "version.h", ["app", "tool", "far"]),
    ("a header of another source", "util.h", ["app"]),
    ("another source", "util.c", ["app"]),
    ("the source with main", "main.c", ["app"]),
    ("a compile definition", "-DAPP_DEFINE", ["app"]),
    ("a compile definition of one source", "-DSTRICT_DEFINE", ["app"]),
    # Every object of the directory is compiled again, so tool is linked anew
    # as well, with bytes that differ only by its new number.
    ("a C flag of the directory", "-DAPP_C_FLAG", ["app", "tool"]),
    ("a header that only a flag of the configuration reaches", "config.h", ["app"]),
    ("a header that a source's own include directory picks", "v2/sel.h", ["app"]),
    ("a header that a source's own definition names", "v2/strict_config.h", ["app"]),
    ("a header that a strict C99 source includes", "strict.h", ["app"]),
    ("a generated source's template", "gen.c.in", ["app"]),
    ("a header of a generated source", "gen.h", ["app"]),
    ("an OBJECT library's source", "objs.c", ["app"]),
    ("a library named by a path that a generator expression gives", "pathlib.c", ["app"]),
    ("a link option", "-DAPP_LINK_MARK", ["app"]),
    ("a file of LINK_DEPENDS", "link.rsp", ["app"]),
    ("a source that includes a header for the first time", "later.c", ["app"]),
    ("the header that it now includes", "later.h", ["app"]),
    ("a source of a program of another directory", "other/far.c", ["far"]),
    ("a header that it includes", "other/far.h", ["far"]),
]
# Steps whose build is followed by the next change at once, with no build
# between them that could catch up on what the one before learnt: the build
# tool must know the new header from the build that first compiled it.
NEXT_CHANGE_AT_ONCE = {"a source that includes a header for the first time"}


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


class Project:
    def __init__(self, prefix, source, work, generator):
        # Names that a make rule, a shell, a list of CMake or its code would
        # take apart if the stamp didn't quote them: as many of them as the
        # project builds with without the stamp. CMake takes no output of a
        # build in a path with a #, and its Makefiles no source tree with a #
        # or a ]==], nor lists of paths one with a ]==].
        if generator == "Unix Makefiles":
            self.source = os.path.join(work, "source \u00e9")
            self.tree = os.path.join(work, "build [1] $x \u00e9")
        else:
            self.source = os.path.join(work, "source #1 [x] \u00e9")
            self.tree = os.path.join(work, "build [1] \u00e9")
        self.generator = generator
        self.prefix = prefix
        self.multi = generator == "Ninja Multi-Config"
        self.configs = ["Debug", "Release"] if self.multi else [None]
        shutil.rmtree(work, ignore_errors=True)
        shutil.copytree(source, self.source)
        self.settings = {}

    def configure(self):
        command = ["cmake", "-S", self.source, "-B", self.tree, "-G", self.generator,
                   "-DCMAKE_PREFIX_PATH=" + self.prefix]
        command += ["-D%s=%s" % item for item in self.settings.items()]
        run(command)

    def build(self, config):
        command = ["cmake", "--build", self.tree]
        if config:
            command += ["--config", config]
        return run(command)

    def output_dir(self, config):
        return os.path.join(self.tree, config) if config else self.tree

    def binary(self, program, config):
        """The program's bytes with those of the project's shared library it loads."""
        digest = hashlib.sha256()
        names = [program] + (["libshared.so"] if program == "app" else [])
        for name in names:
            with open(os.path.join(self.output_dir(config), name), "rb") as file:
                digest.update(file.read())
        return digest.hexdigest()

    def number(self, program, config):
        output = run([os.path.join(self.output_dir(config), program)])
        return int(output.split()[0])

    def recorded(self, program):
        """The build number that the program's record holds."""
        record = os.path.join(self.tree, "kestrova", program, APPLICATIONS[program] + ".kestrova")
        with open(record) as file:
            return int(re.search(r"^file_build=(\d+)$", file.read(), re.M).group(1))

    def change(self, what, step):
        if what.startswith("-D"):
            self.settings[what[2:]] = str(step)
            self.configure()
            return
        path = os.path.join(self.source, what)
        with open(path) as file:
            text = file.read()
        changed = re.sub(r"(_CHANGE |_mark=)\d+", r"\g<1>%d" % step, text)
        if changed == text:
            fail("nothing to change in " + what)
        with open(path, "w") as file:
            file.write(changed)

    def check_compile_commands(self):
        """Editors read compile_commands.json: each command is a compile alone."""
        path = os.path.join(self.tree, "compile_commands.json")
        if not os.path.exists(path):
            return
        with open(path) as file:
            for entry in json.load(file):
                if "&&" in entry["command"] or ".kept" in entry["command"]:
                    fail("compile_commands.json holds more than a compile: " + entry["command"])

    def expect_no_work(self, config, after):
        output = self.build(config)
        lines = [line for line in output.splitlines() if not line.startswith("ninja: Entering")]
        if os.path.exists(os.path.join(self.tree, "build.ninja")):
            done = lines != ["ninja: no work to do."]
        else:
            done = any(re.search(r"Building|Linking|Stamping|build number stamper", line)
                       for line in lines)
        if done:
            fail("%s: a build of %s with nothing changed did work:\n%s"
                 % (after, config or "the tree", output))


def run(command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            env=dict(os.environ, BUILD_NUMBER=""))
    if result.returncode != 0:
        fail("%s failed:\n%s" % (" ".join(command), result.stdout))
    return result.stdout


def main():
    prefix, source, work, generator = sys.argv[1:5]
    project = Project(prefix, source, work, generator)
    project.configure()
    project.check_compile_commands()
    # What each program and configuration was last seen as, and every number
    # that a binary of each application carried.
    seen = {}
    numbers = {program: {} for program in PROGRAMS}
    counted = {program: 0 for program in PROGRAMS}
    steps = [("the first build", None, PROGRAMS)] + STEPS
    for step, (what, changed_file, changed_programs) in enumerate(steps):
        if changed_file:
            project.change(changed_file, step)
        relinked = set()
        for config in project.configs:
            where = "%s, %s" % (what, config or generator)
            project.build(config)
            for program in PROGRAMS:
                binary = project.binary(program, config)
                number = project.number(program, config)
                earlier = seen.get((program, config))
                if earlier and earlier[0] == binary:
                    if number != earlier[1]:
                        fail("%s: %s is the same binary with number %d instead of %d"
                             % (where, program, number, earlier[1]))
                    continue
                if program not in changed_programs:
                    fail("%s: %s changed, though nothing of it did" % (where, program))
                counted[program] += 1
                if number != counted[program] or number in numbers[program]:
                    fail("%s: %s is a new binary with number %d, after %d builds counted (%s)"
                         % (where, program, number, counted[program] - 1,
                            ", ".join(map(str, sorted(numbers[program])))))
                numbers[program][number] = binary
                relinked.add((program, config))
                seen[(program, config)] = (binary, number)
            for program in PROGRAMS:
                if project.recorded(program) != counted[program]:
                    fail("%s: %s's record counted %d builds, its binaries %d"
                         % (where, program, project.recorded(program), counted[program]))
            if what not in NEXT_CHANGE_AT_ONCE:
                project.expect_no_work(config, where)
        # A change that changed no program's bytes would test nothing.
        for program in changed_programs:
            for config in project.configs:
                if (program, config) not in relinked:
                    fail("%s: %s of %s is the binary it was" % (what, program, config))
        print("ok: %s" % what)
    # Every configuration's build after the last step did no work either.
    for config in project.configs:
        project.expect_no_work(config, "after every step")


if __name__ == "__main__":
    main()
