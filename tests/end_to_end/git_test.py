"""-g: the source commit, from real git repositories and from a program in
git's place."""

import json
import os
import shutil
import subprocess
import threading
import time
import unittest
import unittest.mock

from .helpers import (GIT_STAND_IN, PLATFORM, ProjectTestCase, failure, finish_in_turn, finish_within,
                      header, lines, nobody, record, run, skip_unless_posix, start, strace,
                      success)


def commit_header(file_version, product_version, commit, dirty):
    """The header of a run with -g: the commit's macros before the closing #endif."""
    end = lines("#endif /* _kestrova */")
    block = lines('/* Source commit */\n#define VCS_COMMIT\t\t"%s"\n'
                  '#define VCS_COMMIT_SHORT\t"%s"\n#define VCS_DIRTY\t\t%d\n\n'
                  % (commit, commit[:12], int(dirty)))
    return header(file_version, product_version).replace(end, block + end)


def commit_line(commit, dirty):
    """The line that a run with -g prints after the header's path."""
    if not commit:
        return lines("(no commit)\n")
    return lines(commit + (" (modified)" if dirty else "") + "\n")


# Commits made by the tests carry these names, whatever the user's git configuration.
GIT_IDENTITY = {"GIT_AUTHOR_NAME": "Tester", "GIT_AUTHOR_EMAIL": "tester@example.com",
                "GIT_COMMITTER_NAME": "Tester", "GIT_COMMITTER_EMAIL": "tester@example.com",
                "GIT_CONFIG_NOSYSTEM": "1", "LC_ALL": "C"}


class SourceCommitTest(ProjectTestCase):
    """-g writes the commit of the git repository that holds the project
    directory, found as git finds it, into the header and changes nothing else."""

    def setUp(self):
        skip_unless_posix(self)
        if not shutil.which("git"):
            self.skipTest("needs git")
        super().setUp()
        # git never looks for a repository above the test's own directory, and
        # the user's own configuration plays no part.
        home = self.path("home")
        os.mkdir(home)
        environment = dict(GIT_IDENTITY, HOME=home, XDG_CONFIG_HOME=home,
                           GIT_CEILING_DIRECTORIES=self.project)
        patch = unittest.mock.patch.dict(os.environ, environment)
        patch.start()
        self.addCleanup(patch.stop)
        for name in ["GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY"]:
            os.environ.pop(name, None)

    def git(self, directory, *arguments):
        return subprocess.run(["git", "-C", directory] + list(arguments), check=True,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True).stdout.strip()

    def head(self, directory):
        return self.git(directory, "rev-parse", "HEAD")

    def repository(self, name, commits=1):
        """A repository with as many commits as asked of the tracked files
        main.c and version/version.c, whose directory the project's record goes in."""
        directory = self.path(name)
        os.makedirs(os.path.join(directory, "version"))
        self.git(directory, "init", "-q")
        for number in range(commits):
            for tracked in ["main.c", os.path.join("version", "version.c")]:
                with open(os.path.join(directory, tracked), "a") as source:
                    source.write("int commit%d;\n" % number)
                self.git(directory, "add", tracked)
            self.git(directory, "commit", "-q", "-m", "commit %d" % number)
        return directory

    def edit(self, path):
        with open(path, "a") as source:
            source.write("int edited;\n")

    # Each returns the project directory, the commit expected and whether the
    # tracked files differ from it.

    def clean(self):
        repository = self.repository("clean")
        return os.path.join(repository, "version"), self.head(repository), False

    def modified(self):
        repository = self.repository("modified")
        self.edit(os.path.join(repository, "main.c"))
        return os.path.join(repository, "version"), self.head(repository), True

    def staged(self):
        repository = self.repository("staged")
        self.edit(os.path.join(repository, "main.c"))
        self.git(repository, "add", "main.c")
        return os.path.join(repository, "version"), self.head(repository), True

    def untracked(self):
        repository = self.repository("untracked")
        self.edit(os.path.join(repository, "new.c"))
        return os.path.join(repository, "version"), self.head(repository), False

    def ignored(self):
        # A build tree inside the source tree, where kestrova_stamp puts the
        # project directory by default.
        repository = self.repository("ignored")
        with open(os.path.join(repository, ".gitignore"), "w") as ignore:
            ignore.write("build/\n")
        self.git(repository, "add", ".gitignore")
        self.git(repository, "commit", "-q", "-m", "ignore the build tree")
        project = os.path.join(repository, "build", "kestrova", "foo")
        os.makedirs(project)
        return project, self.head(repository), False

    def detached(self):
        repository = self.repository("detached", commits=2)
        self.git(repository, "checkout", "-q", "--detach", "HEAD~1")
        return os.path.join(repository, "version"), self.head(repository), False

    def worktree(self):
        # The worktree's branch has a commit of its own, and the main working
        # tree a change of its own, so neither can pass for the other.
        repository = self.repository("main")
        worktree = self.path("worktree")
        self.git(repository, "worktree", "add", "-q", "-b", "other", worktree)
        self.edit(os.path.join(worktree, "main.c"))
        self.git(worktree, "commit", "-q", "-a", "-m", "on the other branch")
        self.edit(os.path.join(repository, "main.c"))
        return os.path.join(worktree, "version"), self.head(worktree), False

    def submodule(self):
        library = self.repository("library")
        application = self.repository("application")
        self.git(application, "-c", "protocol.file.allow=always", "submodule", "add", "-q",
                 library, "library")
        self.git(application, "commit", "-q", "-m", "the library")
        self.edit(os.path.join(application, "main.c"))
        return (os.path.join(application, "library", "version"),
                self.head(os.path.join(application, "library")), False)

    def no_commit(self):
        repository = self.repository("empty", commits=0)
        self.edit(os.path.join(repository, "main.c"))
        self.git(repository, "add", "main.c")
        return os.path.join(repository, "version"), "", False

    def outside(self):
        directory = self.path("outside")
        os.mkdir(directory)
        return directory, "", False

    def assert_stamps(self, project, commit, dirty, *options):
        """Stamps with -g, then without it: the numbers count up alike, and the
        header without -g is the plain one."""
        record_path = os.path.join(project, "Foo.kestrova")
        header_path = os.path.join(project, "kestrova.h")
        output, status = run("-a", "Foo", "-p", project, "-g", *options)
        self.assert_run(output, status,
                        success("Foo", (1, 0, 0, 1), (1, 0, 0, 1), header_path) +
                        commit_line(commit, dirty), 0)
        with open(header_path) as written:
            self.assertEqual(written.read(), commit_header((1, 0, 0, 1), (1, 0, 0, 1),
                                                           commit, dirty))
        output, status = run("-a", "Foo", "-p", project, *options)
        self.assert_run(output, status,
                        success("Foo", (1, 0, 0, 2), (1, 0, 0, 2), header_path), 0)
        with open(record_path) as written:
            self.assertEqual(written.read(), record("Foo", (1, 0, 0, 2), (1, 0, 0, 2)))
        with open(header_path) as written:
            self.assertEqual(written.read(), header((1, 0, 0, 2), (1, 0, 0, 2)))

    def test_the_commit_of_the_repository_that_holds_the_project(self):
        for case in [self.clean, self.modified, self.staged, self.untracked, self.ignored,
                     self.detached, self.worktree, self.submodule, self.no_commit, self.outside]:
            with self.subTest(case=case.__name__):
                project, commit, dirty = case()
                self.assert_stamps(project, commit, dirty)

    def test_the_projects_own_files_dont_count_as_changes(self):
        # Committed records and header change on every run, but a change to a
        # source beside them counts.
        repository = self.repository("recorded")
        project = os.path.join(repository, "version")
        header_path = os.path.join(project, "kestrova.h")
        for application in ["Foo", "Bar"]:
            run("-a", application, "-p", project)
        self.git(repository, "add", "version")
        self.git(repository, "commit", "-q", "-m", "the records")
        commit = self.head(repository)
        for application, build, dirty in [("Foo", 2, False), ("Bar", 2, False), ("Foo", 3, True)]:
            if dirty:
                self.edit(os.path.join(project, "version.c"))
            output, status = run("-q", "-a", application, "-p", project, "-g")
            self.assertEqual((output, status), ("", 0))
            with open(header_path) as written:
                self.assertEqual(written.read(), commit_header((1, 0, 0, build), (1, 0, 0, build),
                                                               commit, dirty))

    def test_a_repository_named_by_git_dir(self):
        repository = self.repository("named", commits=2)
        project = self.path("elsewhere")
        os.mkdir(project)
        with unittest.mock.patch.dict(os.environ, {"GIT_DIR": os.path.join(repository, ".git"),
                                                   "GIT_WORK_TREE": repository}):
            self.assert_stamps(project, self.head(repository), False)

    def test_a_ceiling_above_the_project_hides_the_repository(self):
        repository = self.repository("above")
        project = os.path.join(repository, "version")
        with unittest.mock.patch.dict(os.environ, {"GIT_CEILING_DIRECTORIES": repository}):
            self.assert_stamps(project, "", False)

    def test_without_git_there_is_no_commit(self):
        repository = self.repository("no_git")
        with unittest.mock.patch.dict(os.environ, {"PATH": self.path("home")}):
            self.assert_stamps(os.path.join(repository, "version"), "", False)

    def test_json_holds_the_commit(self):
        project, commit, dirty = self.modified()
        for arguments in [("-a", "Foo"), ("-n", "-a", "Foo")]:
            with self.subTest(arguments=arguments):
                output, status = run(*arguments, "-p", project, "-g", "--json")
                self.assertEqual(status, 0, output)
                self.assertEqual(json.loads(output)["commit"],
                                 {"id": commit, "short": commit[:12], "dirty": dirty})
        output, status = run("-n", "-a", "Foo", "-p", project, "--json")
        self.assertNotIn("commit", json.loads(output))

    def test_show_prints_the_commit_and_changes_nothing(self):
        project, commit, dirty = self.modified()
        run("-a", "Foo", "-p", project, "-g")
        files = sorted(os.listdir(project))
        with open(os.path.join(project, "kestrova.h")) as written:
            before = written.read()
        output, status = run("-n", "-a", "Foo", "-p", project, "-g")
        self.assert_run(output, status,
                        success("Foo", (1, 0, 0, 1), (1, 0, 0, 1),
                                os.path.join(project, "kestrova.h")) + commit_line(commit, dirty),
                        0)
        self.assertEqual(sorted(os.listdir(project)), files)
        with open(os.path.join(project, "kestrova.h")) as written:
            self.assertEqual(written.read(), before)

    def test_parallel_runs_count_every_build_once(self):
        project, commit, _ = self.clean()
        processes = [start("-a", "Foo", "-p", project, "-g", "-q") for _ in range(10)]
        for process in processes:
            self.assertEqual(finish_in_turn(process), ("", 0))
        with open(os.path.join(project, "Foo.kestrova")) as written:
            self.assertEqual(written.read(), record("Foo", (1, 0, 0, 10), (1, 0, 0, 10)))
        with open(os.path.join(project, "kestrova.h")) as written:
            self.assertEqual(written.read(),
                             commit_header((1, 0, 0, 10), (1, 0, 0, 10), commit, False))

    def files_of(self, directory):
        contents = {}
        for name in os.listdir(directory):
            with open(os.path.join(directory, name), "rb") as file:
                contents[name] = file.read()
        return contents

    def assert_unreadable_changes_nothing(self, project):
        """A -g run on a project whose repository git can't read fails with git's
        own words and leaves the project as it was, but for its lock files."""
        files = self.files_of(project)
        output, status = run("-a", "Foo", "-p", project, "-g")
        self.assert_run(output, status,
                        failure("Couldn't read the source commit of %s: %s"
                                % (project, self.git_failure(project))), 2057)
        for lock_file in PLATFORM.lock_files:
            files.setdefault(lock_file, b"")
        self.assertEqual(self.files_of(project), files)

    def git_failure(self, repository):
        """What git itself says of the repository, without its "fatal: "."""
        status = subprocess.run(["git", "-C", repository, "status"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)
        self.assertNotEqual(status.returncode, 0)
        return status.stderr.splitlines()[0].replace("fatal: ", "", 1)

    def missing_commit(self):
        repository = self.repository("missing")
        commit = self.head(repository)
        os.remove(os.path.join(repository, ".git", "objects", commit[:2], commit[2:]))
        return repository

    def foreign_owner(self):
        # git refuses a repository that another user owns, root too.
        if os.geteuid() != 0 or nobody() is None:
            return None
        repository = self.repository("foreign")
        for root, directories, files in os.walk(repository):
            for name in directories + files:
                os.lchown(os.path.join(root, name), nobody().pw_uid, nobody().pw_gid)
        os.chown(repository, nobody().pw_uid, nobody().pw_gid)
        return repository

    def test_a_repository_that_cant_be_read_changes_nothing(self):
        for case in [self.missing_commit, self.foreign_owner]:
            with self.subTest(case=case.__name__):
                repository = case()
                if repository is None:
                    self.skipTest("needs root and the user nobody to own a repository")
                project = os.path.join(repository, "version")
                # A missing record isn't made either, nor an earlier one changed.
                for earlier_record in [False, True]:
                    if earlier_record:
                        run("-a", "Foo", "-p", project)
                    self.assert_unreadable_changes_nothing(project)

    def test_a_repository_or_work_tree_that_leads_nowhere_fails_as_in_git(self):
        repository = self.repository("somewhere")
        empty = self.path("empty")
        os.mkdir(empty)
        cases = [
            ("GIT_DIR", "/nonexistent", os.path.join(repository, "version")),
            ("GIT_DIR", "/nonexistent", self.path("home")),
            ("GIT_DIR", empty, self.path("home")),
            ("GIT_WORK_TREE", "/nonexistent", self.path("home")),
            ("GIT_WORK_TREE", empty, self.path("home")),
        ]
        for variable, value, project in cases:
            with self.subTest(variable=variable, value=value, project=project), \
                    unittest.mock.patch.dict(os.environ, {variable: value}):
                self.assert_unreadable_changes_nothing(project)
        # A worktree whose main repository was moved away, and a .git file that
        # names a missing directory.
        main = self.repository("moved")
        worktree = self.path("worktree")
        self.git(main, "worktree", "add", "-q", worktree)
        os.rename(main, self.path("moved away"))
        pointing = self.path("pointing")
        os.mkdir(pointing)
        with open(os.path.join(pointing, ".git"), "w") as git_file:
            git_file.write("gitdir: %s\n" % self.path("missing"))
        for project in [os.path.join(worktree, "version"), pointing]:
            with self.subTest(project=project):
                self.assert_unreadable_changes_nothing(project)

    def test_the_files_that_the_run_writes_dont_count_as_changes(self):
        # The header goes into a directory of its own in the repository, and
        # the record is a link to a tracked file elsewhere in it.
        repository = self.repository("written")
        project = os.path.join(repository, "version")
        include = os.path.join(repository, "include")
        records = os.path.join(repository, "records")
        os.mkdir(include)
        os.mkdir(records)
        os.symlink(os.path.join(records, "Foo.kestrova"), os.path.join(project, "Foo.kestrova"))
        run("-a", "Foo", "-p", project, "-o", include)
        self.git(repository, "add", "-A")
        self.git(repository, "commit", "-q", "-m", "the record and header")
        commit = self.head(repository)
        header_path = os.path.join(include, "kestrova.h")
        for build, dirty in [(2, False), (3, False), (4, True)]:
            if dirty:
                self.edit(os.path.join(project, "version.c"))
            for show in [("-n",), ()]:
                output, status = run(*show, "-a", "Foo", "-p", project, "-o", include, "-g")
                shown = build - 1 if show else build
                self.assert_run(output, status,
                                success("Foo", (1, 0, 0, shown), (1, 0, 0, shown), header_path) +
                                commit_line(commit, dirty), 0)
            with open(header_path) as written:
                self.assertEqual(written.read(), commit_header((1, 0, 0, build),
                                                               (1, 0, 0, build), commit, dirty))
        with open(os.path.join(records, "Foo.kestrova")) as written:
            self.assertEqual(written.read(), record("Foo", (1, 0, 0, 4), (1, 0, 0, 4)))

    def marker_program(self, name, text):
        """A program that leaves the file "marker" behind when it runs, then
        does as the text says; its path."""
        programs = self.path("programs")
        os.makedirs(programs, exist_ok=True)
        path = os.path.join(programs, name)
        with open(path, "w") as program:
            program.write("#!/bin/sh\ntouch '%s'\n%s\n" % (self.path("marker"), text))
        os.chmod(path, 0o755)
        return path

    def attribute(self, attributes, line):
        with open(attributes, "a") as file:
            file.write(line + "\n")

    def hook(self, hooks):
        os.makedirs(hooks, exist_ok=True)
        shutil.copy2(self.marker_program("hook", "exit 0"),
                     os.path.join(hooks, "post-index-change"))

    def filter(self, repository, attributes, kind="clean", text="cat", required=False):
        self.attribute(attributes, "*.c filter=marker")
        self.git(repository, "config", "filter.marker." + kind, self.marker_program(kind, text))
        if required:
            self.git(repository, "config", "filter.marker.required", "true")

    def submodule_filter(self, repository):
        library = self.repository("library")
        self.git(repository, "-c", "protocol.file.allow=always", "submodule", "add", "-q",
                 library, "library")
        self.git(repository, "commit", "-q", "-m", "the library")
        submodule = os.path.join(repository, "library")
        self.filter(submodule, os.path.join(submodule, ".gitattributes"))

    def trusted_repository_of_another_user(self, repository):
        if os.geteuid() != 0 or nobody() is None:
            self.skipTest("needs root and the user nobody to own a repository")
        self.git(repository, "config", "core.fsmonitor", self.marker_program("monitor", "exit 1"))
        subprocess.run(["git", "config", "--global", "safe.directory", "*"], check=True)
        for root, directories, files in os.walk(repository):
            for name in directories + files:
                os.lchown(os.path.join(root, name), nobody().pw_uid, nobody().pw_gid)
        os.chown(repository, nobody().pw_uid, nobody().pw_gid)

    def test_no_program_that_a_repository_names_runs(self):
        def git_directory(repository):
            return os.path.join(repository, ".git")
        cases = {
            "file system monitor": lambda repository: self.git(
                repository, "config", "core.fsmonitor", self.marker_program("monitor", "exit 1")),
            "filter in info/attributes": lambda repository: self.filter(
                repository, os.path.join(git_directory(repository), "info", "attributes")),
            "filter in .gitattributes": lambda repository: self.filter(
                repository, os.path.join(repository, ".gitattributes")),
            "required filter": lambda repository: self.filter(
                repository, os.path.join(repository, ".gitattributes"), required=True),
            "filter process": lambda repository: self.filter(
                repository, os.path.join(repository, ".gitattributes"), "process", "exit 1"),
            "filter of a submodule": self.submodule_filter,
            "hook": lambda repository: self.hook(os.path.join(git_directory(repository), "hooks")),
            "hooks path": lambda repository: (
                self.hook(self.path("hooks")),
                self.git(repository, "config", "core.hooksPath", self.path("hooks"))),
            "trusted repository of another user": self.trusted_repository_of_another_user,
        }
        for name, plant in cases.items():
            with self.subTest(case=name):
                self.remove_project()
                os.makedirs(self.path("home"))
                repository = self.repository("planted")
                plant(repository)
                commit = self.head(repository)
                # Every source's time changes, so git must look at it again.
                for root, _, files in os.walk(repository):
                    for source in files:
                        if source.endswith(".c"):
                            os.utime(os.path.join(root, source), (1, 1))
                self.assert_stamps(os.path.join(repository, "version"), commit, False)
                self.assertFalse(os.path.exists(self.path("marker")))
                # git itself runs the program.
                subprocess.run(["git", "-C", repository, "status"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
                self.assertTrue(os.path.exists(self.path("marker")))

    def test_a_configuration_that_switches_runs_no_filter(self):
        # Another user's repository includes a file of theirs that keeps
        # switching between nothing and a required filter for every source,
        # while root, who trusts every repository, stamps in it again and again.
        repository = self.repository("switching")
        self.trusted_repository_of_another_user(repository)
        self.git(repository, "config", "--unset", "core.fsmonitor")
        self.attribute(os.path.join(repository, ".gitattributes"), "*.c filter=marker")
        included = os.path.join(repository, "included")
        self.git(repository, "config", "include.path", included)
        filter_setting = "[filter \"marker\"]\n\tclean = %s\n\trequired = true\n" % (
            self.marker_program("clean", "cat"))
        stop = threading.Event()

        def switch():
            while not stop.is_set():
                for text in ["", filter_setting]:
                    descriptor = os.open(included, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
                    os.write(descriptor, text.encode())
                    os.close(descriptor)
        switcher = threading.Thread(target=switch)
        switcher.start()
        # A run that lists no filter and then finds the required one in git
        # status fails, as git can't run it: that is the switch that matters,
        # and the runs go on until it has come three times.
        switched = 0
        try:
            project = os.path.join(repository, "version")
            for _ in range(2000):
                # Every source's time changes, so git must look at it again.
                for source in ["main.c", os.path.join("version", "version.c")]:
                    os.utime(os.path.join(repository, source))
                output, status = run("-a", "Foo", "-p", project, "-g")
                self.assertFalse(os.path.exists(self.path("marker")))
                if status != 0:
                    self.assert_run(output, status,
                                    failure("Couldn't read the source commit of %s: cannot exec "
                                            "'%s': Operation not permitted"
                                            % (project, self.path(os.path.join("programs",
                                                                               "clean")))),
                                    2057)
                    switched += 1
                    if switched == 3:
                        break
        finally:
            stop.set()
            switcher.join()
        self.assertGreater(switched, 0, "the configuration never switched between git's reads")
        # The filter was there to run: git itself runs it.
        with open(included, "w") as file:
            file.write(filter_setting)
        subprocess.run(["git", "-C", repository, "status"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        self.assertTrue(os.path.exists(self.path("marker")))

    def test_git_doesnt_run_where_the_kernel_refuses_its_rule(self):
        # git runs under the rule that keeps it from starting programs, or not
        # at all: a kernel without seccomp filters ends the run.
        if not shutil.which("strace"):
            self.skipTest("needs strace")
        project, _, _ = self.clean()
        output, status = run("-a", "Foo", "-p", project, "-g",
                             wrapper=strace("-e", "inject=prctl:error=EINVAL"))
        self.assert_run(output, status,
                        failure("Couldn't read the source commit of %s: couldn't run git: "
                                "Invalid argument" % project), 2057)
        self.assertFalse(os.path.exists(os.path.join(project, "Foo.kestrova")))

    def test_no_fetch_runs_what_a_repository_names(self):
        # A partial clone whose commit lacks its tree: git would fetch the tree
        # from the promisor remote, which each case makes run a program.
        def remote(url, *settings):
            return lambda repository: [self.git(repository, "config", *setting)
                                       for setting in [("remote.origin.url", url)] +
                                       list(settings)]
        marker = self.path(os.path.join("programs", "remote"))
        cases = {
            "upload-pack": remote(self.path("nowhere"), ("remote.origin.uploadpack", marker)),
            "ext:: URL": remote("ext::%s" % marker, ("protocol.ext.allow", "always")),
            "ssh command": remote("ssh://example.invalid/r", ("core.sshCommand", marker)),
            "remote helper": remote("marker::r"),
        }
        path = {"PATH": self.path("programs") + os.pathsep + os.environ["PATH"]}
        for name, route in cases.items():
            with self.subTest(case=name), unittest.mock.patch.dict(os.environ, path):
                self.remove_project()
                os.makedirs(self.path("home"))
                self.marker_program("remote", "exit 1")
                # The helper that a URL of the form marker::... names.
                shutil.copy2(marker, self.path(os.path.join("programs", "git-remote-marker")))
                repository = self.repository("partial")
                for setting in [("core.repositoryformatversion", "1"),
                                ("extensions.partialClone", "origin"),
                                ("remote.origin.promisor", "true")]:
                    self.git(repository, "config", *setting)
                route(repository)
                tree = self.git(repository, "rev-parse", "HEAD^{tree}")
                os.remove(os.path.join(repository, ".git", "objects", tree[:2], tree[2:]))
                project = os.path.join(repository, "version")
                for show in [(), ("-n",)]:
                    output, status = run(*show, "-a", "Foo", "-p", project, "-g")
                    self.assert_run(output, status,
                                    failure("Couldn't read the source commit of %s: lazy fetching "
                                            "disabled; some objects may not be available"
                                            % project), 2057)
                    self.assertFalse(os.path.exists(self.path("marker")))
                self.assertFalse(os.path.exists(os.path.join(project, "Foo.kestrova")))
                # git itself runs the program on its way to the tree.
                subprocess.run(["git", "-C", repository, "status"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
                self.assertTrue(os.path.exists(self.path("marker")))


class GitStandInTest(ProjectTestCase):
    """-g on every platform, with a program in git's place that answers as git
    does: what kestrova asks git, and what it makes of each kind of answer."""

    def setUp(self):
        if not GIT_STAND_IN:
            self.skipTest("needs --git-stand-in")
        super().setUp()
        # A name with a blank shows that the path reaches git as one argument.
        os.rename(self.project, self.project + " blank")
        self.project += " blank"
        self.answers = self.path("answers")
        programs = self.path("programs")
        os.mkdir(self.answers)
        os.mkdir(programs)
        name = "git.exe" if PLATFORM.windows else "git"
        shutil.copy2(GIT_STAND_IN, os.path.join(programs, name))
        # Wine's PATH is made of WINEPATH, and the host's PATH must still find Wine.
        found = ({"WINEPATH": PLATFORM.argument(programs)} if PLATFORM.windows
                 else {"PATH": programs})
        patch = unittest.mock.patch.dict(
            os.environ, dict(found, GIT_STAND_IN=PLATFORM.argument(self.answers)))
        patch.start()
        self.addCleanup(patch.stop)

    def answer(self, output, errors="", status=0):
        for name, text in [("output", output), ("errors", errors), ("status", str(status))]:
            with open(os.path.join(self.answers, name), "w") as file:
                file.write(text)

    def stamp_with_commit(self):
        return run("-a", "Foo", "-p", self.project_argument(), "-g")

    def test_answers_make_the_commit_or_no_commit(self):
        commit = "0123456789abcdef0123456789abcdef01234567"
        changed = "1 .M N... 100644 100644 100644 %s %s main.c\n" % (commit, commit)
        cases = [
            ("clean", "# branch.oid %s\n# branch.head main\n" % commit, "", 0, commit, False),
            ("modified", "# branch.oid %s\n# branch.head main\n%s" % (commit, changed), "", 0,
             commit, True),
            ("SHA-256", "# branch.oid %s\n" % (commit + commit[:24]), "", 0,
             commit + commit[:24], False),
            ("before the first commit", "# branch.oid (initial)\n%s" % changed, "", 0, "", False),
            ("no repository", "",
             "fatal: not a git repository (or any of the parent directories): .git\n", 128, "",
             False),
        ]
        for name, output, errors, status, expected, dirty in cases:
            with self.subTest(case=name):
                self.answer(output, errors, status)
                self.write("Foo.kestrova", record("Foo", (1, 0, 0, 6), (2, 0, 0, 8)))
                output, status = self.stamp_with_commit()
                self.assert_run(output, status,
                                success("Foo", (1, 0, 0, 7), (2, 0, 0, 9),
                                        self.joined("kestrova.h")) + commit_line(expected, dirty),
                                0)
                self.assertEqual(self.read("kestrova.h"),
                                 commit_header((1, 0, 0, 7), (2, 0, 0, 9), expected, dirty))

    def called(self):
        """What the stand-in was asked since the last call of this."""
        called = os.path.join(self.answers, "called")
        with open(called) as file:
            text = file.read()
        os.remove(called)
        return text.splitlines()

    def git_call(self, *arguments):
        """One call of git as the stand-in notes it, with the options and the
        environment that keep git from running any program that a repository
        names or fetching anything."""
        return (["--no-pager", "--no-optional-locks", "-c", "core.fsmonitor=false", "-c",
                 "core.hooksPath=/dev/null"] + list(arguments) +
                ["LC_ALL=C", "GIT_NO_LAZY_FETCH=1", "GIT_ALLOW_PROTOCOL="])

    def test_git_is_kept_from_running_what_the_repository_names(self):
        commit = "0123456789abcdef0123456789abcdef01234567"
        self.answer("# branch.oid %s\n" % commit)
        # Every filter that the configuration defines is switched off, whatever
        # its name; other settings are no filters.
        with open(os.path.join(self.answers, "config-output"), "w") as file:
            file.write("filter.lfs.clean\ngit-lfs clean -- %f\0filter.lfs.required\ntrue\0"
                       "filter.Odd.Name.process\nrun\0filter.nosubsection\nx\0core.bare\nfalse\0")
        with open(os.path.join(self.answers, "config-status"), "w") as file:
            file.write("0")
        output, status = self.stamp_with_commit()
        self.assert_run(output, status,
                        success("Foo", (1, 0, 0, 1), (1, 0, 0, 1), self.joined("kestrova.h")) +
                        commit_line(commit, False), 0)
        filters_off = []
        for name in ["Odd.Name", "lfs"]:
            for setting in ["clean=", "smudge=", "process=", "required=false"]:
                filters_off += ["-c", "filter.%s.%s" % (name, setting)]
        project = self.project_argument()
        self.assertEqual(
            self.called(),
            self.git_call("-C", project, "config", "-z", "--get-regexp", "^filter\\.") +
            self.git_call(*filters_off, "-c", "status.relativePaths=true", "-c",
                          "core.quotePath=false", "-C", project, "status", "--porcelain=v2",
                          "--branch", "--untracked-files=no", "--ignore-submodules=dirty",
                          "--no-ahead-behind", "--", ":(exclude,glob)*.kestrova",
                          ":(exclude,literal)kestrova.h"))
        # git reads "-c a=b=c" as a=(b=c), so a name with '=' can't be switched off.
        with open(os.path.join(self.answers, "config-output"), "w") as file:
            file.write("filter.a=b.clean\nrun\0")
        before = self.read("Foo.kestrova"), self.read("kestrova.h")
        output, status = self.stamp_with_commit()
        self.assert_run(output, status,
                        failure("Couldn't read the source commit of %s: the filter a=b can't be "
                                "kept from running" % project), 2057)
        self.assertEqual((self.read("Foo.kestrova"), self.read("kestrova.h")), before)

    def test_the_files_that_the_run_writes_are_no_change(self):
        commit = "0123456789abcdef0123456789abcdef01234567"
        entries = [
            ("ordinary", "1 .M N... 100644 100644 100644 {0} {0} {1}"),
            ("renamed", "2 R. N... 100644 100644 100644 {0} {0} R100 {1}\told.h"),
            ("unmerged", "u UU N... 100644 100644 100644 100644 {0} {0} {0} {1}"),
        ]
        # The header directory, the path that git prints from the project
        # directory, and whether that is a change.
        paths = [("out", "out/kestrova.h", False), ("out", "Foo.kestrova", False),
                 ("out", "main.c", True), ("out", "out", True)]
        if not PLATFORM.windows:
            paths += [('out "q"', '"out \\"q\\"/kestrova.h"', False),
                      ("out\tq", '"out\\tq/kestrova.h"', False),
                      ("out\x01", '"out\\001/kestrova.h"', False)]
        self.write("Foo.kestrova", record("Foo", (1, 0, 0, 6), (2, 0, 0, 8)))
        build = 6
        for kind, entry in entries:
            for directory, path, dirty in paths:
                with self.subTest(kind=kind, path=path):
                    if not os.path.isdir(self.path(directory)):
                        os.mkdir(self.path(directory))
                        self.write(os.path.join(directory, "kestrova.h"), "earlier")
                    self.answer("# branch.oid %s\n%s\n" % (commit, entry.format(commit, path)))
                    output, status = run("-a", "Foo", "-p", self.project_argument(), "-o",
                                         self.project_argument(self.path(directory)), "-g")
                    build += 1
                    self.assert_run(output, status,
                                    success("Foo", (1, 0, 0, build), (2, 0, 0, build + 2),
                                            self.joined("kestrova.h", self.path(directory))) +
                                    commit_line(commit, dirty), 0)

    def without_bound(self):
        """The environment without KESTROVA_GIT_TIMEOUT, for the default bound."""
        patch = unittest.mock.patch.dict(os.environ)
        patch.start()
        self.addCleanup(patch.stop)
        os.environ.pop("KESTROVA_GIT_TIMEOUT", None)

    def test_a_git_that_doesnt_finish_is_ended_at_the_bound(self):
        self.without_bound()
        with open(os.path.join(self.answers, "hang"), "w"):
            pass
        self.write("Foo.kestrova", record("Foo", (1, 0, 0, 6), (2, 0, 0, 8)))
        self.write("kestrova.h", "earlier")
        for bound, variable in [(10, ""), (2, "2")]:
            with self.subTest(bound=bound), \
                    unittest.mock.patch.dict(os.environ, {"KESTROVA_GIT_TIMEOUT": variable}):
                began = time.monotonic()
                process = self.start_group("-a", "Foo", "-p", self.project_argument(), "-g")
                output, status = finish_within(process, bound + 20)
                took = time.monotonic() - began
                self.assert_run(output, status,
                                failure("Couldn't read the source commit of %s: git didn't finish "
                                        "within %d s (KESTROVA_GIT_TIMEOUT)"
                                        % (self.project_argument(), bound)), 2057)
                self.assertGreaterEqual(took, bound)
                self.assertLess(took, bound + 10)
                # The stand-in was ended too: it no longer shows that it runs.
                hanging = os.path.join(self.answers, "hanging")
                shown = os.path.getsize(hanging)
                time.sleep(1)
                self.assertEqual(os.path.getsize(hanging), shown)
                self.assertEqual(self.read("Foo.kestrova"),
                                 record("Foo", (1, 0, 0, 6), (2, 0, 0, 8)))
                self.assertEqual(self.read("kestrova.h"), "earlier")
        # The lock was let go.
        output, status = self.stamp()
        self.assertEqual(status, 0, output)
        self.assertEqual(self.read("Foo.kestrova"), record("Foo", (1, 0, 0, 7), (2, 0, 0, 9)))

    def test_a_bound_that_isnt_a_number_of_seconds_is_refused(self):
        self.answer("", "fatal: not a git repository (or any of the parent directories): .git\n",
                    128)
        message = failure("Environment variable KESTROVA_GIT_TIMEOUT takes a number of seconds "
                          "from 1 to 86400")
        for value in ["0", "86401", "-1", "abc", " 5", "5s", "1.5", "999999999999"]:
            for show in [(), ("-n",)]:
                with self.subTest(value=value, show=show), \
                        unittest.mock.patch.dict(os.environ, {"KESTROVA_GIT_TIMEOUT": value}):
                    output, status = run(*show, "-a", "Foo", "-p", self.project_argument(), "-g")
                    self.assert_run(output, status, message, 2050)
                    # Checked before anything is opened: no lock file either.
                    self.assertEqual(sorted(os.listdir(self.project)), ["answers", "programs"])
        with unittest.mock.patch.dict(os.environ, {"KESTROVA_GIT_TIMEOUT": "86400"}):
            output, status = self.stamp_with_commit()
        self.assert_run(output, status,
                        success("Foo", (1, 0, 0, 1), (1, 0, 0, 1), self.joined("kestrova.h")) +
                        commit_line("", False), 0)

    def test_queued_runs_wait_on_a_git_that_doesnt_finish_within_their_own_bound(self):
        # Each run's bound counts from its start, the wait for the lock
        # included; a run that queued behind another's git doesn't wait for a
        # bound of its own after that.
        with open(os.path.join(self.answers, "hang"), "w"):
            pass
        self.addCleanup(os.remove, os.path.join(self.answers, "hang"))
        bound = 3
        with unittest.mock.patch.dict(os.environ, {"KESTROVA_GIT_TIMEOUT": str(bound)}):
            runs = [(time.monotonic(),
                     self.start_group("-a", "Foo", "-p", self.project_argument(), "-g"))
                    for _ in range(4)]
            for began, process in runs:
                output, status = finish_within(process, 60)
                # Four runs, one after the other, each with its own full bound
                # would end at 3, 6, 9 and 12 s.
                self.assertLess(time.monotonic() - began, 2.5 * bound)
                self.assert_run(output, status,
                                failure("Couldn't read the source commit of %s: git didn't finish "
                                        "within %d s (KESTROVA_GIT_TIMEOUT)"
                                        % (self.project_argument(), bound)), 2057)
        self.assertFalse(os.path.exists(self.path("Foo.kestrova")))

    def test_what_git_leaves_holding_its_output_is_ended_at_the_bound(self):
        # git itself answers at once, but leaves a process behind that holds
        # its output open, in git's process group or in a session of its own;
        # meanwhile another run waits for the lock.
        cases = [("hold", "holding", "Held")]
        if not PLATFORM.windows:
            cases.append(("leave", "leaving", "Left"))
        for flag, shown, application in cases:
            with self.subTest(left=flag):
                with open(os.path.join(self.answers, flag), "w"):
                    pass
                try:
                    self.assert_left_process_is_ended(os.path.join(self.answers, shown),
                                                      application)
                finally:
                    os.remove(os.path.join(self.answers, flag))

    def assert_left_process_is_ended(self, shown, application):
        """A run whose git leaves a process behind that adds to the file shown
        ends at the bound, and so does that process."""
        self.answer("", "fatal: not a git repository (or any of the parent directories): .git\n",
                    128)
        with unittest.mock.patch.dict(os.environ, {"KESTROVA_GIT_TIMEOUT": "2"}):
            began = time.monotonic()
            with_commit = self.start_group("-a", application, "-p", self.project_argument(),
                                          "-g")
            time.sleep(0.5)
            plain = self.start_group("-a", application, "-p", self.project_argument())
            output, status = finish_within(with_commit, 20)
            self.assertLess(time.monotonic() - began, 12)
            self.assert_run(output, status,
                            failure("Couldn't read the source commit of %s: git didn't finish "
                                    "within 2 s (KESTROVA_GIT_TIMEOUT)"
                                    % self.project_argument()), 2057)
            output, status = finish_within(plain, 20)
        self.assert_run(output, status, success(application, (1, 0, 0, 1), (1, 0, 0, 1),
                                                self.joined("kestrova.h")), 0)
        # What git left behind was ended too: it no longer shows that it runs.
        size = os.path.getsize(shown)
        time.sleep(1)
        self.assertEqual(os.path.getsize(shown), size)

    def test_answers_of_a_repository_that_cant_be_read(self):
        cases = [
            ("", "fatal: bad object HEAD\nmore\n", 128, "bad object HEAD"),
            ("", "", 3, "git ended with 3"),
            ("# branch.head main\n", "", 0, "git named no commit"),
            ("# branch.oid 0123abc\n", "", 0, "git named no commit"),
        ]
        for output, errors, status, reason in cases:
            with self.subTest(reason=reason, output=output):
                self.answer(output, errors, status)
                self.write("Foo.kestrova", record("Foo", (1, 0, 0, 6), (2, 0, 0, 8)))
                self.write("kestrova.h", "earlier")
                output, status = self.stamp_with_commit()
                self.assert_run(output, status,
                                failure("Couldn't read the source commit of %s: %s"
                                        % (self.project_argument(), reason)), 2057)
                self.assertEqual(self.read("Foo.kestrova"),
                                 record("Foo", (1, 0, 0, 6), (2, 0, 0, 8)))
                self.assertEqual(self.read("kestrova.h"), "earlier")

    def test_without_git_there_is_no_commit(self):
        no_git = {"WINEPATH": ""} if PLATFORM.windows else {"PATH": self.answers}
        with unittest.mock.patch.dict(os.environ, no_git):
            output, status = self.stamp_with_commit()
        self.assert_run(output, status,
                        success("Foo", (1, 0, 0, 1), (1, 0, 0, 1), self.joined("kestrova.h")) +
                        commit_line("", False), 0)
        self.assertEqual(self.read("kestrova.h"),
                         commit_header((1, 0, 0, 1), (1, 0, 0, 1), "", False))
