"""Other users: links that they planted, files without write permission
bits for root, and projects that a group shares."""

import os
import shutil
import subprocess
import tempfile

from .helpers import (ProjectTestCase, become, ended_or_waiting_for_a_lock, failure, finish,
                      finish_with_errors, finish_within, record, run, skip_unless_root, start,
                      success, unprivileged_copy, user_named)


def test_user(name):
    """A user made for the tests with useradd, or None where none can be made."""
    existing = user_named(name)
    if existing is not None or not shutil.which("useradd"):
        return existing
    subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin",
                    name], check=False, capture_output=True)
    return user_named(name)


def refused_link(path):
    return failure("Couldn't follow link %s: it belongs neither to the user running kestrova "
                   "nor to the owner of what it leads to" % path)


class LinkOwnerTest(ProjectTestCase):
    """Links that another user planted: a run follows a link only where the
    link is its own user's, or its owner owns what it leads to; otherwise it
    names the link, exits with 2058 and changes nothing. Root runs included."""

    def setUp(self):
        skip_unless_root(self)
        self.mallory = test_user("kestrova-mallory")
        if self.mallory is None:
            self.skipTest("needs useradd to make a user")
        super().setUp()
        self.victims = tempfile.mkdtemp(prefix="kestrova-victims-")
        self.addCleanup(shutil.rmtree, self.victims)
        self.victim_texts = {"shadow-like": "root:secret\n", "passwd-like": "root:x:0:0\n"}
        for name, text in self.victim_texts.items():
            with open(os.path.join(self.victims, name), "w") as file:
                file.write(text)

    def plant(self, name, target, directory=None):
        """A link of mallory's in the project, or in directory."""
        link = os.path.join(directory or self.project, name)
        os.symlink(target, link)
        os.lchown(link, self.mallory.pw_uid, self.mallory.pw_gid)
        return link

    def snapshot(self):
        """The project's files, less a lock file, which a run may make before it
        meets the link; and the victims' files."""
        return ({name: self.read(name) if not os.path.islink(self.path(name))
                 else os.readlink(self.path(name)) for name in os.listdir(self.project)
                 if name != "kestrova.lock" or os.path.islink(self.path(name))},
                {name: open(os.path.join(self.victims, name)).read()
                 for name in os.listdir(self.victims)})

    def test_links_to_another_users_files_are_refused(self):
        shadow = os.path.join(self.victims, "shadow-like")
        passwd = os.path.join(self.victims, "passwd-like")
        missing = os.path.join(self.victims, "new")
        # name, target: each a link of mallory's; the other file a plain one.
        cases = [("Foo.kestrova", shadow), ("kestrova.h", passwd), ("Foo.kestrova", missing),
                 ("kestrova.h", missing), ("kestrova.lock", missing), ("kestrova.lock", shadow)]
        for name, target in cases:
            with self.subTest(name=name, target=target):
                for entry in os.listdir(self.project):
                    os.remove(self.path(entry))
                os.chown(self.project, self.mallory.pw_uid, self.mallory.pw_gid)
                self.write("Foo.kestrova", record("Foo", (1, 0, 0, 4), (1, 0, 0, 4)))
                self.write("kestrova.h", "earlier")
                if name != "kestrova.lock":
                    os.remove(self.path(name))
                link = self.plant(name, target)
                before = self.snapshot()
                output, status = self.stamp()
                self.assert_run(output, status, refused_link(link), 2058)
                self.assertEqual(self.snapshot(), before)
                # Showing the version follows the record's link as a run would.
                output, status = run("-n", "-a", "Foo", "-p", self.project_argument())
                if name == "Foo.kestrova":
                    self.assert_run(output, status, refused_link(link), 2058)
                else:
                    self.assertEqual(status, 0, output)
                self.assertEqual(self.snapshot(), before)

    def test_a_link_switched_in_while_showing_waits_is_refused(self):
        import fcntl
        secret = os.path.join(self.victims, "root-only")
        with open(secret, "w") as file:
            file.write(record("Foo", (77, 0, 0, 77), (77, 0, 0, 77)))
        os.chmod(secret, 0o600)
        os.chown(self.project, self.mallory.pw_uid, self.mallory.pw_gid)
        self.write("Foo.kestrova", record("Foo", (1, 0, 0, 4), (1, 0, 0, 4)))
        os.chown(self.path("Foo.kestrova"), self.mallory.pw_uid, self.mallory.pw_gid)
        self.write("kestrova.lock", "")
        # Mallory's own record passes the link rule; while the run waits for
        # its turn, a link of hers to a root-only file takes its place.
        with open(self.path("kestrova.lock"), "r+") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            showing = start("-n", "-a", "Foo", "-p", self.project_argument())
            ended_or_waiting_for_a_lock(showing, showing.pid)
            os.remove(self.path("Foo.kestrova"))
            link = self.plant("Foo.kestrova", secret)
        output, status = finish(showing)
        self.assert_run(output, status, refused_link(link), 2058)

    def test_a_link_to_its_owners_own_file_is_followed(self):
        theirs = tempfile.mkdtemp(prefix="kestrova-theirs-")
        self.addCleanup(shutil.rmtree, theirs)
        os.chown(theirs, self.mallory.pw_uid, self.mallory.pw_gid)
        existing = os.path.join(theirs, "Foo.kestrova")
        with open(existing, "w") as file:
            file.write(record("Foo", (1, 0, 0, 4), (1, 0, 0, 4)))
        os.chown(existing, self.mallory.pw_uid, self.mallory.pw_gid)
        self.plant("Foo.kestrova", existing)
        # A missing file is made in a directory of the link's owner.
        self.plant("kestrova.h", os.path.join(theirs, "kestrova.h"))
        output, status = self.stamp()
        self.assert_run(output, status,
                        success("Foo", (1, 0, 0, 5), (1, 0, 0, 5), self.joined("kestrova.h")), 0)
        with open(existing) as file:
            self.assertEqual(file.read(), record("Foo", (1, 0, 0, 5), (1, 0, 0, 5)))
        for name in ["Foo.kestrova", "kestrova.h"]:
            self.assertEqual(os.stat(os.path.join(theirs, name)).st_uid, self.mallory.pw_uid)

    def test_a_link_in_a_sticky_shared_directory_keeps_the_kernels_promise(self):
        setting = "/proc/sys/fs/protected_symlinks"
        try:
            with open(setting) as file:
                earlier = file.read().strip()
            with open(setting, "w") as file:
                file.write("1")
        except OSError as error:
            self.skipTest("can't set fs.protected_symlinks: %s" % error)
        self.addCleanup(lambda: open(setting, "w").write(earlier))
        os.chmod(self.project, 0o1777)
        link = self.plant("kestrova.h", os.path.join(self.victims, "passwd-like"))
        # The kernel itself refuses to follow the link for root here.
        with self.assertRaises(PermissionError):
            open(link).close()
        before = self.snapshot()
        output, status = self.stamp()
        self.assert_run(output, status, refused_link(link), 2058)
        self.assertEqual(self.snapshot(), before)


class HoldUpTest(ProjectTestCase):
    """The ways another user could hold up the runs on a project in a directory
    that everyone may write (mode 1777), with a lock on a file or directory
    that she may open: a run either passes it by, refuses it at once naming
    her, or says after 5 s which process holds it. None waits in silence."""

    def setUp(self):
        skip_unless_root(self, "flock")
        self.mallory = test_user("kestrova-mallory")
        if self.mallory is None:
            self.skipTest("needs useradd to make a user")
        super().setUp()
        os.chmod(self.project, 0o1777)

    def hold(self, name, exclusive):
        """Has mallory hold a lock on name of the project, or on the project
        itself, until the test ends: flock(1) as she runs it."""
        holder = subprocess.Popen(
            ["flock", "-x" if exclusive else "-s", self.path(name) if name else self.project,
             "sh", "-c", "echo held; exec cat"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, preexec_fn=become(self.mallory))
        self.addCleanup(holder.wait)
        self.addCleanup(holder.stdin.close)
        self.assertEqual(holder.stdout.readline(), b"held\n")
        return holder

    def mallorys(self, name, mode):
        self.write(name, "")
        os.chown(self.path(name), self.mallory.pw_uid, self.mallory.pw_gid)
        os.chmod(self.path(name), mode)

    def test_another_user_holds_up_no_run_in_silence(self):
        foreign = ("Couldn't lock file %s/kestrova.lock: it belongs to user %d, neither the user "
                   "running kestrova nor the directory's owner, and isn't taken"
                   % (self.project, self.mallory.pw_uid))
        # what mallory makes or opens, its mode, the lock she holds (None, shared or
        # exclusive), and whether the run refuses it
        cases = [("kestrova.lock", 0o666, True, True), ("kestrova.lock", 0o600, None, True),
                 (".kestrova-record.tmp", 0o644, False, False),
                 (".kestrova-header.tmp", 0o666, True, False)]
        for name, mode, exclusive, refused in cases:
            with self.subTest(name=name, mode=oct(mode)):
                for entry in os.listdir(self.project):
                    os.remove(self.path(entry))
                self.write("Foo.kestrova", record("Foo", (1, 0, 0, 4), (1, 0, 0, 4)))
                self.mallorys(name, mode)
                holder = self.hold(name, exclusive) if exclusive is not None else None
                process = self.start_group("-a", "Foo", "-p", self.project_argument())
                result = finish_within(process, 30, finish_with_errors)
                if holder:
                    holder.stdin.close()
                if refused:
                    self.assert_failure(result, foreign, 2056)
                    self.assertEqual(self.read("Foo.kestrova"),
                                     record("Foo", (1, 0, 0, 4), (1, 0, 0, 4)))
                else:
                    self.assertEqual(result[1:], ("", 0))
                    self.assertEqual(self.read("Foo.kestrova"),
                                     record("Foo", (1, 0, 0, 5), (1, 0, 0, 5)))
                # -n shows the record all the same, without her lock file.
                self.assertEqual(run("-n", "-q", "-a", "Foo", "-p", self.project_argument()),
                                 ("", 0))

    def test_a_lock_on_the_directory_itself_is_named_after_five_seconds(self):
        # Anyone who may read the directory may lock it, as runs do between the
        # last look at their lock file and the record's rename.
        holder = self.hold(None, True)
        process = self.start_group("-q", "-a", "Foo", "-p", self.project_argument())
        said = process.stderr.readline().decode()
        holder.stdin.close()
        holder.wait()
        self.assertEqual(said, "kestrova: waited 5 s for the lock on %s, held by process %d "
                         "(flock); still waiting\n" % (self.project_argument(), holder.pid))
        self.assertEqual(finish_within(process, 30), ("", 0))
        self.assertEqual(self.read("Foo.kestrova"), record("Foo", (1, 0, 0, 1), (1, 0, 0, 1)))


class ReadOnlyForRootTest(ProjectTestCase):
    """A record or header without write permission bits is kept by a run as
    root exactly as by anyone else's: the same failure, nothing replaced."""

    def test_read_only_files_fail_a_root_run_as_any_other(self):
        skip_unless_root(self)
        text = record("Foo", (1, 0, 0, 3), (1, 0, 0, 3))
        # The reason is the one that a user whom the bits bind would meet.
        cases = [("Foo.kestrova", 0o444, "Couldn't open file %s (wt)" % self.joined("Foo.kestrova"),
                  2053),
                 ("Foo.kestrova", 0o400, "Couldn't open file %s (wt)" % self.joined("Foo.kestrova"),
                  2053),
                 ("kestrova.h", 0o444, "Couldn't open file %s/kestrova.h" % self.project, 4711),
                 ("kestrova.h", 0o000, "Couldn't open file %s/kestrova.h" % self.project, 4711)]
        for name, mode, message, code in cases:
            with self.subTest(name=name, mode=oct(mode)):
                self.write("Foo.kestrova", text)
                self.write("kestrova.h", "earlier")
                os.chmod(self.path(name), mode)
                self.assert_failure(self.stamp_with_errors(), message, code, "Permission denied")
                self.assertEqual(self.read("Foo.kestrova"), text)
                self.assertEqual(self.read("kestrova.h"), "earlier")
                self.assertEqual(self.listing(), ["Foo.kestrova", "kestrova.h"])
                os.chmod(self.path(name), 0o644)


def test_group(name, members):
    """A group made for the tests with groupadd, holding the members (users
    made with test_user), or None where none can be made."""
    import grp
    if not shutil.which("groupadd"):
        return None
    subprocess.run(["groupadd", "--system", name], check=False, capture_output=True)
    for member in members:
        subprocess.run(["usermod", "-a", "-G", name, member], check=False, capture_output=True)
    try:
        group = grp.getgrnam(name)
    except KeyError:
        return None
    return group if set(members) <= set(group.gr_mem) else None


class SharedProjectTest(ProjectTestCase):
    """A project that the members of a group share: a run by one keeps what the
    others need of the files, the group and the access control list among it."""

    def setUp(self):
        skip_unless_root(self)
        self.alice = test_user("kestrova-alice")
        self.bob = test_user("kestrova-bob")
        self.devs = self.alice and self.bob and test_group("kestrova-devs",
                                                           ["kestrova-alice", "kestrova-bob"])
        if self.devs is None:
            self.skipTest("needs useradd and groupadd to make users and a group")
        super().setUp()
        os.chown(self.project, self.alice.pw_uid, self.devs.gr_gid)
        os.chmod(self.project, 0o775)

    def stamp_as(self, user):
        """Stamps as user, a member of the group, with the umask of a shared project."""
        def become_member():
            os.setgroups([self.devs.gr_gid])
            os.setgid(user.pw_gid)
            os.setuid(user.pw_uid)
            os.umask(0o002)
        return run("-a", "Foo", "-p", self.project, before=become_member,
                   kestrova=unprivileged_copy())

    def ownership(self, name):
        status = os.stat(self.path(name))
        return status.st_uid, status.st_gid, status.st_mode & 0o7777

    def test_each_members_run_keeps_the_group(self):
        for build, user in enumerate([self.alice, self.bob, self.alice, self.bob], 1):
            with self.subTest(build=build, user=user.pw_name):
                output, status = self.stamp_as(user)
                self.assert_run(output, status,
                                success("Foo", (1, 0, 0, build), (1, 0, 0, build),
                                        self.joined("kestrova.h")), 0)
                for name in ["Foo.kestrova", "kestrova.h"]:
                    self.assertEqual(self.ownership(name)[1:], (self.devs.gr_gid, 0o664), name)

    def test_the_access_control_list_and_user_attributes_are_kept(self):
        if not shutil.which("setfacl"):
            self.skipTest("needs setfacl (Debian: acl)")
        self.stamp_as(self.alice)
        names = ["Foo.kestrova", "kestrova.h"]
        for name in names:
            subprocess.run(["setfacl", "-m", "u:kestrova-bob:rw,m::rw", self.path(name)],
                           check=True)
            os.setxattr(self.path(name), "user.origin", b"made by " + name.encode())
        kept = {name: {attribute: os.getxattr(self.path(name), attribute)
                       for attribute in ["system.posix_acl_access", "user.origin"]}
                for name in names}
        modes = {name: self.ownership(name)[2] for name in names}
        for build, runner in [(2, None), (3, self.bob)]:
            with self.subTest(runner="root" if runner is None else runner.pw_name):
                output, status = self.stamp() if runner is None else self.stamp_as(runner)
                self.assertEqual(status, 0, output)
                for name in names:
                    self.assertEqual({attribute: os.getxattr(self.path(name), attribute)
                                      for attribute in kept[name]}, kept[name], name)
                    self.assertEqual(self.ownership(name)[2], modes[name], name)
