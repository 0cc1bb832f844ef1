"""The lock at which the runs on one project take turns: the order of two
locks, its file removed, opened by others, and reached through links and
mounts."""

import os
import random
import select
import shutil
import signal
import stat
import subprocess
import threading
import time

from .helpers import (PLATFORM, ProjectTestCase, ended_or_waiting_for_a_lock, failure,
                      finish_in_turn, finish_with_errors, finish_within, header, record, run,
                      reported_status, run_with_errors, skip_unless_posix, skip_unless_root, start,
                      strace, success, version_line)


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
        if not shutil.which("strace"):
            self.skipTest("needs strace")
        folders = self.folders("P", "A", "B", "C", "D")
        project, targets = folders[0], folders[1:]
        # strace stops the run as soon as it has locked a lock file where the
        # link leads, before it reads the link again; the link is then
        # switched to the next directory, as often as a case says. The run
        # locks again at most three times before it gives up.
        # the link's name, how often it is switched, the run's output and status
        cases = [("Foo.kestrova", 1, success("Foo", (1, 0, 0, 1), (1, 0, 0, 1),
                                            project + "/kestrova.h"), 0),
                 ("kestrova.h", 1, success("Foo", (1, 0, 0, 1), (1, 0, 0, 1),
                                          project + "/kestrova.h"), 0),
                 ("Foo.kestrova", 2, success("Foo", (1, 0, 0, 1), (1, 0, 0, 1),
                                            project + "/kestrova.h"), 0),
                 ("Foo.kestrova", 3, failure("Couldn't lock file %s/kestrova.lock: the links of "
                                             "the record or the header kept leading elsewhere"
                                             % project), 2056)]
        for name, switches, expected_output, expected_status in cases:
            with self.subTest(name=name, switches=switches):
                for folder in folders:
                    for entry in os.listdir(folder):
                        os.remove(os.path.join(folder, entry))
                link = os.path.join(project, name)
                os.symlink("../A/" + name, link)
                trace = self.path("trace-%s-%d" % (name, switches))
                watched = [option for folder in targets
                           for option in ["-P", os.path.join(folder, "kestrova.lock")]]
                stamping = self.start_group(
                    "-a", "Foo", "-p", project,
                    wrapper=strace("-o", trace, "-e", "inject=flock:signal=SIGSTOP", *watched))
                stops = 0
                while True:
                    stopped = stopped_child(stamping, trace, stops + 1, may_end=True)
                    if stopped is None:
                        break
                    stops += 1
                    if stops <= switches:
                        os.remove(link)
                        os.symlink("../%s/%s" % ("ABCD"[stops], name), link)
                    os.kill(stopped, signal.SIGCONT)
                output, status = finish_within(stamping, 30)
                self.assert_run(output, status, expected_output, expected_status)
                if expected_status == 0:
                    written = targets[switches]
                    self.assertEqual(sorted(os.listdir(written)), [name, "kestrova.lock"])
                    for folder in targets[:switches]:
                        self.assertEqual(os.listdir(folder), ["kestrova.lock"])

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


def stopped_child(tracer, trace, stops=1, may_end=False, seconds=60):
    """The process id of the kestrova that tracer, a strace started by
    start_group that writes to the file trace, runs, once signals that strace
    injected have stopped it as often as stops says; None where may_end and
    it ended first."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        ended = tracer.poll() is not None
        if os.path.exists(trace):
            with open(trace) as lines:
                seen = [line for line in lines if line.endswith(" --- stopped by SIGSTOP ---\n")]
            if len(seen) >= stops:
                return int(seen[stops - 1].split()[0])
        if ended and may_end:
            return None
        if ended:
            raise AssertionError("the traced run ended before it stopped: %r" %
                                 (finish_with_errors(tracer),))
        time.sleep(0.01)
    raise AssertionError("the traced run didn't stop within %d s" % seconds)


def waits_for(process, inode, seconds=60):
    """Whether process waits for a lock on the file with inode, as /proc/locks
    shows, rather than ending first."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        with open("/proc/locks") as locks:
            if any(fields[1] == "->" and fields[5] == str(process.pid) and
                   fields[6].rsplit(":", 1)[1] == str(inode)
                   for fields in (line.split() for line in locks)):
                return True
        time.sleep(0.01)
    raise AssertionError("the run neither ended nor waited for the lock within %d s" % seconds)


class PausedRunTest(ProjectTestCase):
    """A run stopped by strace at a chosen system call while its lock file is
    removed, and another run that locks the lock file made anew meanwhile: no
    build number is handed out twice, and the record ends at the count of the
    runs."""

    def setUp(self):
        skip_unless_posix(self)
        if not shutil.which("strace"):
            self.skipTest("needs strace")
        super().setUp()
        for name in ["H", "traces"]:
            os.mkdir(self.path(name))

    def stopped_run(self, arguments, call, tracing):
        """A run with arguments that strace stops after its first call, with
        the process id of its kestrova."""
        trace = self.path("traces/%d" % len(os.listdir(self.path("traces"))))
        process = self.start_group("-a", "Foo", "-p", self.project, *arguments,
                                   wrapper=strace("-o", trace, *tracing, "-e",
                                                  "inject=%s:signal=SIGSTOP:when=1" % call))
        return process, stopped_child(process, trace)

    def race(self, first, other, tracing=()):
        """Stops the first run, each (arguments, call), removes the lock file,
        and starts the other, which is stopped as well where it names a call;
        then lets the first go on, and once it ends or waits for a lock, the
        other: the outputs and exit statuses of both."""
        paused, paused_pid = self.stopped_run(*first, tracing)
        os.remove(self.path("kestrova.lock"))
        other_arguments, other_call = other
        if other_call:
            other_process, other_pid = self.stopped_run(other_arguments, other_call, tracing)
            os.kill(paused_pid, signal.SIGCONT)
            ended_or_waiting_for_a_lock(paused, paused_pid)
            os.kill(other_pid, signal.SIGCONT)
        else:
            other_process = self.start_group("-a", "Foo", "-p", self.project, *other_arguments)
            ended_or_waiting_for_a_lock(other_process, other_process.pid)
            os.kill(paused_pid, signal.SIGCONT)
        return [finish_within(process, 60, finish_in_turn) for process in (paused, other_process)]

    def test_a_run_between_its_last_look_and_its_rename_keeps_the_next_out(self):
        self.assertEqual(self.stamp()[1], 0)
        # The record's commit sets its time just before the rename, after the
        # last look at the lock file's name: the lock on the directory, which
        # can't be removed, keeps the other run out until the rename.
        results = self.race(([], "utimensat"), (["-o", self.path("H")], None))
        self.assertEqual(sorted(results), sorted([
            (success("Foo", (1, 0, 0, 2), (1, 0, 0, 2), self.joined("kestrova.h")), 0),
            (success("Foo", (1, 0, 0, 3), (1, 0, 0, 3), self.path("H") + "/kestrova.h"), 0)]))
        self.assertEqual(self.read("Foo.kestrova"), record("Foo", (1, 0, 0, 3), (1, 0, 0, 3)))

    def test_a_run_whose_lock_file_went_before_a_look_at_its_name_starts_again(self):
        # Where the directory can't be locked, as over NFS, each look at the
        # lock file's name stands alone: the first run stops just before one.
        # strace makes the locks of the directory and of the temporary files
        # succeed without taking them, as none are taken over NFS.
        unlocked = ["-e", "inject=flock:retval=0"] + [
            option for name in ["", "Foo.kestrova", ".kestrova-record.tmp", ".kestrova-header.tmp"]
            for option in ["-P", os.path.join(self.project, name) if name else self.project]]
        elsewhere = ["-o", self.path("H")]
        # the look; whether a record is there; the first run and its call, the other
        # run and its call; the other's build, header and the first's file version
        cases = [("before the record's commit", True, ([], "fsync"), (elsewhere, None),
                  2, self.path("H"), (1, 0, 0, 3)),
                 ("between the header and the record", True, ([], "write"),
                  (elsewhere, "fsync"), 2, self.path("H"), (1, 0, 0, 3)),
                 ("after the record is made", False, ([], "write"), ([], "fsync"),
                  1, self.project, (1, 0, 0, 2)),
                 ("in --keep-build", True, (["--keep-build", "--file-version", "2.0.0"], "fsync"),
                  (elsewhere, None), 2, self.path("H"), (2, 0, 0, 2))]
        for look, recorded, first, other, build, header_directory, file_version in cases:
            with self.subTest(look=look):
                for name in ["Foo.kestrova", "kestrova.h", "kestrova.lock"]:
                    if os.path.exists(self.path(name)):
                        os.remove(self.path(name))
                if recorded:
                    self.write("Foo.kestrova", record("Foo", (1, 0, 0, 1), (1, 0, 0, 1)))
                (first_output, first_status), (other_output, other_status) = self.race(
                    first, other, unlocked)
                self.assertEqual((first_status, other_status), (0, 0),
                                 (first_output, other_output))
                self.assertEqual(other_output, success("Foo", (1, 0, 0, build), (1, 0, 0, build),
                                                       header_directory + "/kestrova.h"))
                self.assertIn(version_line(*file_version), first_output)
                self.assertEqual(self.read("Foo.kestrova"),
                                 record("Foo", file_version, (1, 0, 0, file_version[3])))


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

    def test_temporary_files_are_the_runs_own_until_their_content_is_complete(self):
        if not shutil.which("strace"):
            self.skipTest("needs strace")
        self.stamp()
        for name in ["Foo.kestrova", "kestrova.h"]:
            os.chmod(self.path(name), 0o664)
        # strace stops the run once it has written the header's content, and
        # the record's is yet to come.
        trace = self.path("trace")
        stamping = self.start_group(
            "-a", "Foo", "-p", self.project_argument(), "-q",
            wrapper=strace("-o", trace, "-e", "inject=write:signal=SIGSTOP:when=1",
                           "-P", self.path(".kestrova-header.tmp")))
        stopped = stopped_child(stamping, trace)
        modes = {name: stat.S_IMODE(os.stat(self.path(name)).st_mode)
                 for name in os.listdir(self.project) if name.startswith(".kestrova-")}
        os.kill(stopped, signal.SIGCONT)
        self.assertEqual(finish_within(stamping, 30), ("", 0))
        self.assertEqual(modes, {".kestrova-header.tmp": 0o600})
        for name in ["Foo.kestrova", "kestrova.h"]:
            self.assertEqual(oct(stat.S_IMODE(os.stat(self.path(name)).st_mode)), oct(0o664))

    def test_showing_waits_for_the_lock_file_made_anew_while_it_waited(self):
        import fcntl
        self.stamp()
        lock_file = self.path("kestrova.lock")
        with open(lock_file, "r+") as first:
            fcntl.flock(first, fcntl.LOCK_EX)
            showing = self.start_group("-n", "-q", "-a", "Foo", "-p", self.project_argument())
            self.assertTrue(waits_for(showing, os.stat(lock_file).st_ino))
            # A run that came in at a lock file made anew holds it when the
            # removed one is let go: the showing run waits for that one.
            os.remove(lock_file)
            with open(lock_file, "w") as second:
                fcntl.flock(second, fcntl.LOCK_EX)
                fcntl.flock(first, fcntl.LOCK_UN)
                self.assertTrue(waits_for(showing, os.fstat(second.fileno()).st_ino))
        self.assertEqual(finish_within(showing, 30), ("", 0))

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

    def test_a_lock_file_tried_where_it_may_be_held_fails_only_for_being_held(self):
        # SMB refuses a lock that is held with EACCES. The second lock file
        # that the run locks is the first under the other device, which the
        # run only tries; strace makes that try fail so, or with ENOLCK, which
        # is no sign of a held lock, so that the run fails without stamping.
        project, mounted = self.mount()
        if not shutil.which("strace"):
            self.skipTest("needs strace")
        trace = self.path("trace")
        lock_files = [os.path.join(project, "kestrova.lock"),
                      os.path.join(mounted, "kestrova.lock")]
        builds = 0
        # The failure names the directory whose lock failed: the project's,
        # or the header's.
        for error in ["EACCES", "ENOLCK"]:
            for first, second, code in [(project, mounted, 2056), (mounted, project, 4711)]:
                with self.subTest(error=error, first=first):
                    wrapper = strace("-o", trace, "-e", "trace=flock",
                                     "-e", "inject=flock:error=%s:when=2" % error,
                                     "-P", lock_files[0], "-P", lock_files[1])
                    output, errors, status = run_with_errors("-q", "-a", "Foo", "-p", first,
                                                             "-o", second, wrapper=wrapper)
                    self.assertIn("%s (" % error, self.read("trace"))
                    self.assertIn("(INJECTED)", self.read("trace"))
                    if error == "EACCES":
                        builds += 1
                        self.assertEqual((output, errors, status), ("", "", 0))
                    else:
                        self.assertEqual(errors, "kestrova: No locks available\n")
                        self.assertEqual(status, reported_status(code), output)
                    self.assertEqual(self.read("X/Foo.kestrova"),
                                     record("Foo", (1, 0, 0, builds), (1, 0, 0, builds)))
