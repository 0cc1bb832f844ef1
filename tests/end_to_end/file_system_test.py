"""Real file systems, mounted for the tests."""

import os
import shutil
import subprocess
import tempfile
import unittest

from .helpers import finish_in_turn, record, run, skip_unless_root, start, version_line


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
            for output, status in [finish_in_turn(process) for process in processes]:
                self.assertEqual(status, 0, output)
        count = rounds * runs * len(machines)
        with open(os.path.join(shared, "Foo.kestrova"), encoding="latin-1") as file:
            self.assertEqual(file.read(), record("Foo", (1, 0, 0, count), (1, 0, 0, count)))
