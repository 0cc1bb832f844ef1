"""Safe stamping: parallel runs, injected faults of system calls and a
system that runs out of descriptors or inodes; a run fails or succeeds as a
whole."""

import errno
import os
import random
import shutil
import signal
import subprocess
import tempfile
import threading
import time

from .helpers import (PLATFORM, ProjectTestCase, banner, decoded, denied_reason, failure,
                      finish_in_turn, header, lines, new_record, nobody, reason_line, record,
                      reported_status, run, run_with_errors, skip_unless_posix, skip_unless_root,
                      start, strace, success, system_reason, version_line)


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
            output, status = finish_in_turn(process)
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
