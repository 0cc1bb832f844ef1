"""What a run asks of the system: the system calls of a plain run, counted
with strace, and the C++ library parts that its static executable carries."""

import collections
import os
import shutil
import struct
import subprocess

from .helpers import KESTROVA, ProjectTestCase, finish, sanitized, skip_unless_posix, start

# The system calls of a plain run of a project with a record, from the opening
# of the project directory to the end, as the README's performance notes count
# them. A call more is a cost to every build: it is taken only for a check
# that needs it, which a comment at the call names, and this bound and the
# README are raised with it.
SYSTEM_CALLS_OF_A_RUN = 85


def is_static(path):
    """Whether the ELF executable at path has no program interpreter, the
    dynamic loader that a dynamically linked one names."""
    with open(path, "rb") as binary:
        data = binary.read()
    if data[:4] != b"\x7fELF":
        return False
    program_headers, = struct.unpack_from("<Q", data, 0x20)
    entry_size, entries = struct.unpack_from("<HH", data, 0x36)
    interpreter = 3
    return all(struct.unpack_from("<I", data, program_headers + i * entry_size)[0] != interpreter
               for i in range(entries))


class RunCostTest(ProjectTestCase):
    """A plain run makes no more system calls than the README states, and reads
    nothing of /proc; the static executable carries no iostreams."""

    def setUp(self):
        skip_unless_posix(self)
        if sanitized():
            self.skipTest("the sanitizers' runtime makes system calls of its own")
        super().setUp()

    def test_a_plain_run_makes_no_more_system_calls_than_stated(self):
        if not shutil.which("strace"):
            self.skipTest("needs strace")
        self.assertEqual(self.stamp()[1], 0)
        trace = self.path("trace")
        # Output to /dev/null, as bench/run sends it: stdio asks a device, not a
        # pipe, whether it is a terminal.
        output, status = finish(start("-a", "Foo", "-p", self.project_argument(),
                                      stdout=subprocess.DEVNULL,
                                      wrapper=["strace", "-f", "-o", trace]))
        self.assertEqual(status, 0, output)
        with open(trace) as traced:
            lines = [line.split(None, 1)[1] for line in traced]
        os.remove(trace)
        opening = 'openat(AT_FDCWD, "%s"' % self.project_argument()
        begun = next(i for i, line in enumerate(lines) if line.startswith(opening))
        calls = [line for line in lines[begun:] if not line.startswith(("+++", "---"))]
        names = collections.Counter(call.split("(", 1)[0] for call in calls)
        self.assertLessEqual(len(calls), SYSTEM_CALLS_OF_A_RUN,
                             "a run made %d system calls where the README states %d: %s"
                             % (len(calls), SYSTEM_CALLS_OF_A_RUN, sorted(names.items())))
        self.assertEqual([call for call in calls if '"/proc/' in call], [],
                         "a run that waited for nothing read /proc")

    def test_the_static_executable_carries_no_iostreams(self):
        if not is_static(KESTROVA):
            self.skipTest("kestrova is linked dynamically, as it is outside a Release build")
        with open(KESTROVA, "rb") as binary:
            # A message of the iostreams' own, which every static executable
            # that links them holds, stripped or not.
            carried = b"basic_ios::clear" in binary.read()
        self.assertFalse(carried, "kestrova links iostreams, which cost every run their size "
                         "and their start")
