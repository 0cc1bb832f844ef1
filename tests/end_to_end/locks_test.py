"""The lock at which the runs on one project take turns: the order of two
locks, its file removed, opened by others, and reached through links and
mounts."""

import os
import random
import select
import shutil
import stat
import subprocess
import threading
import time

from .helpers import (PLATFORM, ProjectTestCase, finish_in_turn, finish_with_errors,
                      finish_within, header, record, run, run_with_errors, skip_unless_posix,
                      skip_unless_root, start, strace, success, version_line)


class LockOrderTest(ProjectTestCase):
    """Runs that lock two directories, and lock files reached by links: no run
    ever waits for ever, for another run or for itself, and none spins."""

    def setUp(self):
        skip_unless_posix(self)
        super().setUp()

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
                output, status = finish_within(process, 30, finish_in_turn)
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
        result = finish_within(self.start_group("-a", "Foo", "-p", project), 10, finish_with_errors)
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
        import fcntl
        project, first, second = self.folders("P", "A", "B")
        link = os.path.join(project, "Foo.kestrova")
        os.symlink("../A/Foo.kestrova", link)
        # A's lock is held, so the run that has read the link under its first
        # lock waits there; the link is switched while it waits.
        with open(os.path.join(first, "kestrova.lock"), "w") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            stamping = self.start_group("-a", "Foo", "-p", project)
            wait_for_lock_waiter(self, held)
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
                    self.start_group("-a", "Foo", "-p", project), 10, finish_with_errors)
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
        outcomes = []
        removals = []

        # Each run that ends removes the lock file, while a run of another loop
        # has taken it or waits for it. The removals follow the runs' ends, not
        # a clock, so that a slow machine's runs are not starved: a removal
        # costs only the rounds then under way.
        def stamp_in_turn():
            for _ in range(runs_per_loop):
                outcomes.append(finish_in_turn(start("-a", "Foo", "-p", self.project_argument())))
                try:
                    os.remove(self.path("kestrova.lock"))
                    removals.append(True)
                except FileNotFoundError:
                    pass

        stampers = [threading.Thread(target=stamp_in_turn) for _ in range(loops)]
        for stamper in stampers:
            stamper.start()
        for stamper in stampers:
            stamper.join()
        total = loops * runs_per_loop
        self.assertEqual([output for output, status in outcomes if status != 0], [])
        printed = sorted(output.split(PLATFORM.line_end)[3] for output, _ in outcomes)
        self.assertEqual(printed, [version_line(1, 0, 0, b) for b in range(1, total + 1)])
        self.assertEqual(self.read("Foo.kestrova"),
                         record("Foo", (1, 0, 0, total), (1, 0, 0, total)))
        self.assertEqual(self.read("kestrova.h"), header((1, 0, 0, total), (1, 0, 0, total)))
        self.assertGreater(len(removals), total // 2, "the lock file was seldom there to remove")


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
            # The lock is let go once both have said that they wait, however
            # long a busy machine takes to start them.
            notices = [first_error_line(self, process) for process in [stamping, showing]]
        with open("/proc/self/comm") as command:
            name = command.read().strip()
        said = ("kestrova: waited 5 s for the lock on %s, held by process %d (%s); "
                "still waiting\n" % (self.joined("kestrova.lock"), os.getpid(), name))
        for process, notice in zip([stamping, showing], notices):
            output, errors, status = finish_with_errors(process)
            self.assertEqual((output, notice + errors, status), ("", said, 0))


def wait_for_lock_waiter(test, held, seconds=60):
    """Waits until a process waits for the lock on the file held, as /proc/locks
    shows, or fails the test after seconds."""
    inode = ":%d" % os.fstat(held.fileno()).st_ino
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        with open("/proc/locks") as locks:
            if any(fields[1] == "->" and fields[6].endswith(inode)
                   for fields in (line.split() for line in locks)):
                return
        time.sleep(0.01)
    test.fail("no process waited for the lock within %d s" % seconds)


def first_error_line(test, process, seconds=60):
    """The first line that the started process writes to stderr, decoded, or a
    failed test where it writes none within seconds."""
    ready, _, _ = select.select([process.stderr], [], [], seconds)
    test.assertTrue(ready, "nothing on stderr within %d s" % seconds)
    return process.stderr.readline().decode()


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
            self.assertEqual(finish_in_turn(process), ("", 0))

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
                processes.append(self.start_group("-q", "-a", "Foo", "-p", first, "-o", second))
            for process in processes:
                self.assertEqual(finish_within(process, 20, finish_in_turn), ("", 0))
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
