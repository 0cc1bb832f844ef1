#!/usr/bin/env python3
"""Two machines stamping one project: NFS and SMB between real kernels.

Boots two QEMU guests, each with a Linux kernel of its own, that share one
project directory served from this machine's loopback, over NFSv4.2
(nfs-ganesha) and over SMB 3.1.1 (samba): a share that hands out no leases or
oplocks, and one with samba's own settings, which does, mounted by the guests
as they come and with the client's nolease option. Each guest stamps the
project from parallel loops while a loop of its own shows the version. The
test checks that every build was counted exactly once, that no run failed,
that no showing went back or came out partial, and that no run waited while
more than twice as many runs as there are loops took the lock ahead of it (a
file system whose one problem is such a wait is tried once more); the slowest
run's seconds are printed. Over leases without nolease, runs are known
to fail: there the test checks that they still do, and that each run that
succeeded counted a build of its own.

The guests reach nothing but the one server: QEMU's user network is restricted,
and a guest's forward to 10.0.2.100 runs nc to the server on 127.0.0.1. Every
server and guest that the test starts is stopped by its process id.

Needs root, QEMU, nfs-ganesha, samba, kmod and cpio, and apt-get to download the
kernel and busybox packages, which are unpacked, not installed. Exits with 77
where any of these is missing.

  tests/two_machines/run_test.py --kestrova <static kestrova>
      [--file-systems nfs smb smb-leases smb-leases-nolease]
"""

import argparse
import collections
import glob
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SKIPPED = 77
HERE = os.path.dirname(os.path.abspath(__file__))
SMB_PASSWORD = "kestrova"
# The modules each file system needs, in the order they load; cifs loads its
# ciphers on demand, so they are named here. Built-in ones are left out.
MODULES = {
    "common": ["virtio_ring", "virtio", "virtio_pci_modern_dev", "virtio_pci_legacy_dev",
               "virtio_pci", "failover", "net_failover", "virtio_net", "netfs", "fscache"],
    "nfs": ["sunrpc", "grace", "lockd", "nfs", "dns_resolver", "nfsv4"],
    "smb": ["dns_resolver", "ecb", "ctr", "gf128mul", "ghash-generic", "gcm", "ccm", "cmac",
            "sha512_generic", "nls_utf8", "seqiv", "cifs_md4", "cifs_arc4", "cifs"],
}
# A file system the test shares the project over: the protocol the guests
# mount, whether the server hands out leases and oplocks (samba does as it
# comes), the guests' own mount options, and whether runs are known to fail
# there, which the test then shows rather than fails on.
FileSystem = collections.namedtuple("FileSystem", "protocol leases mount_options known_fault")
FILE_SYSTEMS = {
    "nfs": FileSystem("nfs", False, "", False),
    "smb": FileSystem("smb", False, "", False),
    # The Linux client that asks for leases (as it does by default) opens the
    # record or the header now and then with a lease that the server refuses.
    "smb-leases": FileSystem("smb", True, "", True),
    # The same share, with the client asking for no leases.
    "smb-leases-nolease": FileSystem("smb", True, "nolease", False),
}
TOOLS = ["qemu-system-x86_64", "ganesha.nfsd", "smbd", "smbpasswd", "depmod", "modprobe", "cpio",
         "apt-get", "dpkg", "ss"]


def skip(reason):
    print("SKIPPED: " + reason)
    sys.exit(SKIPPED)


def run(*command, **options):
    return subprocess.run(command, check=True, **options)


def free_port():
    """A TCP port on 127.0.0.1 that nothing listens on: a server that the
    system started, such as the one a package starts, keeps its own."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def download(packages, folder):
    """Downloads the packages; where the package lists are missing or stale,
    once more after updating them."""
    command = ["apt-get", "download"] + packages
    quiet = {"cwd": folder, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    if subprocess.run(command, **quiet).returncode != 0:
        run("apt-get", "update", "-qq", **quiet)
        run(*command, **quiet)


class Guests:
    """The kernel, modules and busybox the guests boot, unpacked in work."""

    def __init__(self, work, kestrova):
        self.work = work
        self.root = os.path.join(work, "root")
        packages = os.path.join(work, "packages")
        os.makedirs(packages)
        # The kernel package that the meta-package names, whatever its version.
        download(["linux-image-amd64", "busybox-static"], packages)
        meta = glob.glob(os.path.join(packages, "linux-image-amd64_*.deb"))[0]
        depends = subprocess.run(["dpkg-deb", "-f", meta, "Depends"], check=True,
                                 capture_output=True, text=True).stdout
        image = re.match(r"(linux-image-[^ ,]+)", depends).group(1)
        download([image], packages)
        for package in glob.glob(os.path.join(packages, "*.deb")):
            run("dpkg", "-x", package, self.root)
        self.version = image[len("linux-image-"):]
        self.kernel = os.path.join(self.root, "boot", "vmlinuz-" + self.version)
        run("depmod", "-b", self.root, self.version)
        self.initrd = self.make_initrd(kestrova)

    def module_files(self, names):
        """The module files, dependencies first, of the named modules."""
        files = []
        for name in names:
            shown = subprocess.run(["modprobe", "-d", self.root, "-S", self.version,
                                    "--show-depends", name], capture_output=True, text=True)
            for line in shown.stdout.splitlines():
                words = line.split()
                if words[:1] == ["insmod"] and words[1] not in files:
                    files.append(words[1])
        return files

    def make_initrd(self, kestrova):
        tree = os.path.join(self.work, "initrd")
        for folder in ("bin", "modules", "proc", "sys", "dev", "tmp", "mnt"):
            os.makedirs(os.path.join(tree, folder))
        busybox = os.path.join(self.root, "bin", "busybox")
        shutil.copy(busybox, os.path.join(tree, "bin", "busybox"))
        shutil.copy(os.path.join(HERE, "init"), os.path.join(tree, "init"))
        shutil.copy(kestrova, os.path.join(tree, "kestrova"))
        common = self.module_files(MODULES["common"])
        for fs in ("nfs", "smb"):
            files = common + [f for f in self.module_files(MODULES[fs]) if f not in common]
            for file in files:
                shutil.copy(file, os.path.join(tree, "modules"))
            with open(os.path.join(tree, "modules", fs + ".order"), "w") as order:
                order.writelines(os.path.basename(file) + "\n" for file in files)
        initrd = os.path.join(self.work, "initrd.cpio")
        listing = subprocess.run("find . | cpio -o -H newc", shell=True, cwd=tree, check=True,
                                 capture_output=True).stdout
        with open(initrd, "wb") as file:
            file.write(listing)
        return initrd

    def start(self, guest, fs, port, start_time, runs, loops):
        """Boots one guest; its serial console goes to a log file."""
        log = os.path.join(self.work, "%s-guest%d.log" % (fs, guest))
        busybox = os.path.join(self.root, "bin", "busybox")
        system = FILE_SYSTEMS[fs]
        forward = "guestfwd=tcp:10.0.2.100:%d-cmd:%s nc 127.0.0.1 %d" % (
            2049 if system.protocol == "nfs" else 445, busybox, port)
        settings = "kestrova.fs=%s kestrova.options=%s kestrova.guest=%d kestrova.start=%d " \
                   "kestrova.runs=%d kestrova.loops=%d" % (
                       system.protocol, system.mount_options, guest, start_time, runs, loops)
        command = ["qemu-system-x86_64", "-accel", "tcg", "-m", "256", "-smp", "1",
                   "-nographic", "-no-reboot", "-kernel", self.kernel, "-initrd", self.initrd,
                   "-append", "console=ttyS0 quiet panic=-1 " + settings,
                   "-netdev", "user,id=net,restrict=on," + forward,
                   "-device", "virtio-net-pci,netdev=net", "-serial", "file:" + log,
                   "-monitor", "none", "-display", "none"]
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        return process, log


class Server:
    """A file server on 127.0.0.1, in a session of its own, stopped by its pid."""

    def __init__(self, work, fs):
        self.work = os.path.join(work, fs)
        self.share = os.path.join(self.work, "share")
        os.makedirs(self.share)
        self.process = None
        self.port = free_port()
        system = FILE_SYSTEMS[fs]
        if system.protocol == "nfs":
            self.start_nfs()
        else:
            self.start_smb(system.leases)

    def start_nfs(self):
        recovery = os.path.join(self.work, "recovery")
        os.makedirs(recovery)
        config = os.path.join(self.work, "ganesha.conf")
        with open(config, "w") as file:
            file.write("""
NFS_CORE_PARAM {
  Bind_addr = 127.0.0.1; NFS_Port = %d; Protocols = 4;
  Enable_NLM = false; Enable_RQUOTA = false; Enable_UDP = false;
}
NFSV4 {
  Graceless = true; Minor_Versions = 1, 2;
  RecoveryBackend = fs; RecoveryRoot = "%s";
  Allow_Numeric_Owners = true; Only_Numeric_Owners = true;
}
NFS_KRB5 { Active_krb5 = false; }
EXPORT {
  Export_Id = 1; Path = "%s"; Pseudo = "/export";
  Access_Type = RW; Squash = No_Root_Squash; Protocols = 4; Transports = TCP;
  SecType = sys; Delegations = None;
  FSAL { Name = VFS; }
}
LOG { Default_Log_Level = WARN; }
""" % (self.port, recovery, self.share))
        self.process = subprocess.Popen(
            ["ganesha.nfsd", "-F", "-f", config, "-L", os.path.join(self.work, "ganesha.log"),
             "-p", os.path.join(self.work, "ganesha.pid"), "-N", "NIV_WARN"],
            start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.wait_for_port()

    def start_smb(self, leases):
        state = os.path.join(self.work, "state")
        for folder in ("pid", "lock", "state", "cache", "private", "log"):
            os.makedirs(os.path.join(state, folder))
        config = os.path.join(self.work, "smb.conf")
        with open(config, "w") as file:
            file.write("""[global]
  server role = standalone server
  interfaces = 127.0.0.1
  bind interfaces only = yes
  smb ports = {port}
  server min protocol = SMB3
  disable netbios = yes
  pid directory = {state}/pid
  lock directory = {state}/lock
  state directory = {state}/state
  cache directory = {state}/cache
  private dir = {state}/private
  ncalrpc dir = {state}/state
  log file = {state}/log/smbd.log
  passdb backend = tdbsam:{state}/private/passdb.tdb
  load printers = no
  printcap name = /dev/null
  disable spoolss = yes
[share]
  path = {share}
  read only = no
""".format(port=self.port, state=state, share=self.share))
            if not leases:
                file.write("  oplocks = no\n  level2 oplocks = no\n  smb2 leases = no\n")
        run("smbpasswd", "-c", config, "-s", "-a", "root",
            input=("%s\n%s\n" % (SMB_PASSWORD, SMB_PASSWORD)).encode(),
            stdout=subprocess.DEVNULL)
        # smbd signals its whole process group when it stops: a session of its
        # own keeps the test out of it.
        self.process = subprocess.Popen(
            ["smbd", "--foreground", "--no-process-group", "-s", config],
            start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.wait_for_port()

    def wait_for_port(self):
        deadline = time.time() + 30
        while time.time() < deadline:
            listening = subprocess.run(["ss", "-Hltn", "sport = :%d" % self.port],
                                       capture_output=True, text=True).stdout
            if listening.strip():
                return
            if self.process.poll() is not None:
                raise RuntimeError("the server stopped at once (%s)" % self.work)
            time.sleep(0.2)
        raise RuntimeError("the server on port %d never listened" % self.port)

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()


def tally(log):
    with open(log, errors="replace") as file:
        text = file.read()
    found = re.search(r"KESTROVA-TALLY guest=(\d+) fs=(\w+) runs=(\d+) failed=(\d+) "
                      r"slowest=([0-9.]+) shows=(\d+)", text)
    failures = {kind: re.findall(r"KESTROVA-%s (.*)" % kind, text)
                for kind in ("FAILURE", "GUEST-FAILED")}
    builds = [[int(build) for build in line.split()]
              for line in re.findall(r"KESTROVA-BUILDS guest=\d+ loop=\d+((?: \d+)*)", text)]
    return found, failures, builds, text


def record_after(builds):
    """The record after that many builds."""
    return "[Foo]\n" + "".join("%s=%d\n" % (key, value) for key, value in [
        ("file_major", 1), ("file_minor", 0), ("file_revision", 0), ("file_build", builds),
        ("product_major", 1), ("product_minor", 0), ("product_revision", 0),
        ("product_build", builds)])


def most_ahead(builds):
    """The most runs that took the lock ahead of a run of one loop, while it
    waited or while the loop got ready for it: the gap between the builds of
    the loop's consecutive runs, and before its first, the builds ahead of it."""
    return max(later - earlier - 1 for loop in builds for earlier, later in zip([0] + loop, loop))


def test_file_system(guests, work, fs, runs, loops):
    """Has both guests stamp over fs: the problems found, and apart from them
    the unfairness found, if any."""
    server = Server(work, fs)
    started = []
    try:
        # Both guests boot meanwhile and then start together.
        start_time = int(time.time()) + 25
        started = [guests.start(guest, fs, server.port, start_time, runs, loops)
                   for guest in (1, 2)]
        for process, _ in started:
            process.wait(timeout=240)
    finally:
        for process, _ in started:
            if process.poll() is None:
                process.kill()
                process.wait()
        server.stop()

    problems = []
    run_failures = []
    slowest = 0.0
    builds = []
    for _, log in started:
        found, failures, loop_builds, text = tally(log)
        problems += failures["GUEST-FAILED"]
        run_failures += failures["FAILURE"]
        builds += loop_builds
        if found is None:
            problems.append("%s printed no tally:\n%s" % (log, text[-2000:]))
            continue
        print(found.group(0))
        if int(found.group(3)) != runs * loops:
            problems.append("%s made %s runs, not %d" % (log, found.group(3), runs * loops))
        if int(found.group(4)) != 0:
            run_failures.append("%s: %s runs or showings failed" % (log, found.group(4)))
        if int(found.group(6)) == 0:
            problems.append("%s showed the version not once" % log)
        slowest = max(slowest, float(found.group(5)))
    count = 2 * runs * loops
    counted = sorted(build for loop in builds for build in loop)
    # Each run that succeeded counted a build of its own, and the record holds
    # the last: a run that failed changed nothing.
    record = os.path.join(server.share, "project", "Foo.kestrova")
    actual = open(record).read() if os.path.exists(record) else "(no record)"
    if counted != list(range(1, len(counted) + 1)) or actual != record_after(len(counted)):
        problems.append("the %d runs that succeeded counted builds %s, and the record reads:\n%s"
                        % (len(counted), counted, actual))
    # Fairness in runs rather than seconds, which a loaded machine stretches:
    # while a run waits, each of the other loops may take the lock ahead of it
    # about once, and no more than twice.
    bound = 2 * 2 * loops
    ahead = most_ahead(builds) if builds else -1
    print("%s: %d of %d builds counted, %d runs ahead of a waiting run at most, slowest run "
          "%.2f s" % (fs, len(counted), count, ahead, slowest))
    if FILE_SYSTEMS[fs].known_fault:
        messages = sorted(set(line for line in run_failures if line.startswith("Couldn't")))
        print("%s: %d runs failed, as they are known to: %s" % (
            fs, count - len(counted), "; ".join(messages)))
        if len(counted) == count:
            problems.append("every build was counted: the fault known here is gone, and the "
                            "README's account of it is out of date")
        return problems, None
    problems += run_failures
    if len(counted) != count:
        problems.append("%d of %d builds were counted" % (len(counted), count))
    if not 0 <= ahead <= bound:
        return problems, "%d runs took the lock ahead of a waiting run, more than %d" % (
            ahead, bound)
    return problems, None


def test_fairly(guests, work, fs, runs, loops):
    """The problems of fs. A try whose only problem is one long wait is tried
    once more: a server or an emulated machine can stall for a moment, while an
    unfairness of kestrova's own shows again."""
    problems, unfair = test_file_system(guests, work, fs, runs, loops)
    if unfair and not problems:
        print("%s: %s; trying again" % (fs, unfair))
        problems, unfair = test_file_system(guests, os.path.join(work, "again"), fs, runs,
                                            loops)
    return problems + ([unfair] if unfair else [])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kestrova", required=True, help="a statically linked kestrova")
    parser.add_argument("--file-systems", nargs="+", default=list(FILE_SYSTEMS),
                        choices=list(FILE_SYSTEMS))
    parser.add_argument("--runs", type=int, default=50, help="runs in each loop")
    parser.add_argument("--loops", type=int, default=4, help="parallel loops in each guest")
    parser.add_argument("--keep", action="store_true", help="keep the work directory")
    options = parser.parse_args()
    # A time limit's SIGTERM ends the test through its clean-ups, which stop
    # the servers and guests.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    if os.geteuid() != 0:
        skip("two machines need root for the file servers")
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if missing:
        skip("two machines need " + ", ".join(missing) + " (Debian: qemu-system-x86 "
             "nfs-ganesha nfs-ganesha-vfs samba kmod cpio iproute2)")
    work = tempfile.mkdtemp(prefix="kestrova-two-machines-")
    try:
        guests = Guests(work, os.path.abspath(options.kestrova))
        problems = []
        for fs in options.file_systems:
            problems += ["%s: %s" % (fs, p) for p in test_fairly(
                guests, work, fs, options.runs, options.loops)]
    finally:
        if options.keep:
            print("kept " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    for problem in problems:
        print("FAIL: " + problem)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
