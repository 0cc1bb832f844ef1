"""The record: its numbers, its encodings, and files that a run leaves as
they were."""

import os

from .helpers import (PLATFORM, ProjectTestCase, denied_reason, failure, header,
                      limit_address_space, lines, record, run, run_with_errors, success)


class VersionRecordTest(ProjectTestCase):

    def test_first_and_second_run(self):
        output, status = self.stamp()
        self.assert_run(output, status,
                        success("Foo", (1, 0, 0, 1), (1, 0, 0, 1), self.joined("kestrova.h")), 0)
        self.assertEqual(self.read("Foo.kestrova"), record("Foo", (1, 0, 0, 1), (1, 0, 0, 1)))
        self.assertEqual(sorted(os.listdir(self.project)),
                         sorted(["Foo.kestrova", "kestrova.h"] + PLATFORM.lock_files))
        for lock_file in PLATFORM.lock_files:
            self.assertEqual(self.read(lock_file), "")

        output, status = self.stamp()
        self.assertEqual(status, 0)
        self.assertEqual(self.read("Foo.kestrova"), record("Foo", (1, 0, 0, 2), (1, 0, 0, 2)))

    def test_edited_records(self):
        cases = [
            ("edited versions are kept",
             record("Foo", (1, 2, 3, 7), (2, 5, 0, 12)),
             (1, 2, 3, 8), (2, 5, 0, 13)),
            ("a missing key reads as its default",
             "[Foo]\nfile_major=3\nfile_build=4\nproduct_build=4\n",
             (3, 0, 0, 5), (1, 0, 0, 5)),
            ("a foreign section is dropped",
             "[Bar]\nfile_major=3\nfile_build=40\n",
             (1, 0, 0, 1), (1, 0, 0, 1)),
            ("an empty record reads as defaults", "", (1, 0, 0, 1), (1, 0, 0, 1)),
            ("extra keys and comments are dropped",
             "; mine\n[Foo]\nfile_build=9\nnote=1\n[Bar]\nx=2\n",
             (1, 0, 0, 10), (1, 0, 0, 1)),
            ("a build reaches 10000",
             record("Foo", (1, 0, 0, 9999), (1, 100, 0, 9999)),
             (1, 0, 0, 10000), (1, 100, 0, 10000)),
            ("a record edited on Windows",
             "\ufeff[foo]\r\nFILE_MAJOR = 2\r\n  file_minor\t=\t1\r\n"
             "File_Build=\"41\"\r\nproduct_build = 0x29 \r\n",
             (2, 1, 0, 42), (1, 0, 0, 42)),
            ("negative numbers",
             "[Foo]\nfile_major=-1\nfile_minor=-2147483648\nproduct_build=-5\n",
             (-1, -2147483648, 0, 1), (1, 0, 0, -4)),
            ("a blank between equals and a quote",
             "[Foo]\nfile_build = \"41\"\nproduct_build =\t'7'\n",
             (1, 0, 0, 42), (1, 0, 0, 8)),
            ("the last build that counts up counts once",
             record("Foo", (1, 0, 0, 2147483646), (1, 0, 0, 2147483646)),
             (1, 0, 0, 2147483647), (1, 0, 0, 2147483647)),
        ]
        for what, text, file_version, product_version in cases:
            with self.subTest(what):
                self.write("Foo.kestrova", text)
                output, status = self.stamp()
                self.assert_run(output, status,
                                success("Foo", file_version, product_version,
                                        self.joined("kestrova.h")), 0)
                self.assertEqual(self.read("Foo.kestrova"),
                                 record("Foo", file_version, product_version))

    def test_unusual_application_names_read_back(self):
        names = ["100%s", " pad ", "a]b", "[x", "K\xe4se", "a=b", ".hidden"]
        if not PLATFORM.windows:
            # POSIX passes any byte on, one that is no UTF-8 too.
            names.append("K\udce4se")
        for name in names:
            with self.subTest(name=name):
                for build in (1, 2):
                    output, status = self.stamp(name)
                    self.assert_run(output, status,
                                    success(name, (1, 0, 0, build), (1, 0, 0, build),
                                            self.joined("kestrova.h")), 0)
                self.assertEqual(self.read(name + ".kestrova"),
                                 record(name, (1, 0, 0, 2), (1, 0, 0, 2)))

    def test_names_and_paths_in_any_script(self):
        # Letters outside the code page of western Windows (1252), which
        # kestrova.exe takes only because its manifest makes UTF-8 its code page.
        for application, folder in [("构建", "项目"), ("Сборка", "Проект")]:
            with self.subTest(application=application):
                project = self.path(folder)
                os.mkdir(project)
                record_name = os.path.join(folder, application + ".kestrova")
                for build in (1, 2):
                    output, status = self.stamp(application, project=project)
                    self.assert_run(output, status,
                                    success(application, (1, 0, 0, build), (1, 0, 0, build),
                                            self.joined("kestrova.h", project)), 0)
                # The bytes are those that every system writes, but for the line ends.
                self.assertEqual(self.read(record_name),
                                 record(application, (1, 0, 0, 2), (1, 0, 0, 2)))
                # A record as written on Linux reads the same everywhere.
                self.write(record_name,
                           record(application, (1, 2, 3, 41), (2, 0, 0, 41)).replace("\r\n", "\n"))
                output, status = self.stamp(application, project=project)
                self.assert_run(output, status,
                                success(application, (1, 2, 3, 42), (2, 0, 0, 42),
                                        self.joined("kestrova.h", project)), 0)

    def test_a_trailing_separator_doubles(self):
        output, status = self.stamp(project=self.project + "/")
        self.assert_run(output, status,
                        success("Foo", (1, 0, 0, 1), (1, 0, 0, 1),
                                self.joined("kestrova.h", self.project + "/")),
                        0)
        self.assertEqual(self.listing(), ["Foo.kestrova", "kestrova.h"])

    def test_a_relative_project_path(self):
        # Windows' profile reader looks for a record named without a full path
        # in the Windows folder, and would never read this one back.
        os.mkdir(self.path("sub"))
        for project, folder in [(".", ""), ("sub", "sub")]:
            with self.subTest(project=project):
                for build in (1, 2):
                    output, status = run("-a", "Foo", "-p", project, cwd=self.project)
                    self.assert_run(output, status,
                                    success("Foo", (1, 0, 0, build), (1, 0, 0, build),
                                            project + PLATFORM.separator + "kestrova.h"), 0)
                self.assertEqual(self.read(os.path.join(folder, "Foo.kestrova")),
                                 record("Foo", (1, 0, 0, 2), (1, 0, 0, 2)))

    def test_numbers_beyond_32_bits_are_refused_and_kept(self):
        # Rows: the record's text, the key that the message names.
        cases = [
            ("[Foo]\nfile_build=99999999999\n", "file_build"),
            ("[Foo]\nfile_major=4294967298\n", "file_major"),
            ("[Foo]\nfile_build=5\nproduct_build=2147483648\n", "product_build"),
            ("[Foo]\nproduct_revision=-2147483649\n", "product_revision"),
            ("[Foo]\nfile_minor=0x80000000\n", "file_minor"),
            ("[Foo]\nfile_major=1\nFILE_MAJOR=99999999999\nproduct_major=\"4294967296\"\n",
             "product_major"),
        ]
        for text, key in cases:
            for arguments in [("-a", "Foo"), ("-n", "-a", "Foo"), ("-a", "Foo", "-b", "5")]:
                with self.subTest(text=text, arguments=arguments):
                    self.write("Foo.kestrova", text)
                    self.write("kestrova.h", "earlier")
                    result = run_with_errors(*arguments, "-p", self.project_argument())
                    self.assert_failure(result, "Couldn't open file %s (r): its %s is no number "
                                        "from -2147483648 to 2147483647"
                                        % (self.joined("Foo.kestrova"), key), 2053)
                    self.assertEqual(self.read("Foo.kestrova"), text)
                    self.assertEqual(self.read("kestrova.h"), "earlier")
                    self.assertEqual(self.listing(), ["Foo.kestrova", "kestrova.h"])

    def test_a_build_that_cannot_count_up_changes_nothing(self):
        for build_key in ["file_build", "product_build"]:
            with self.subTest(build_key):
                text = "[Foo]\n%s=2147483647\n" % build_key
                self.write("Foo.kestrova", text)
                self.write("kestrova.h", "earlier")
                output, status = self.stamp()
                self.assert_run(output, status,
                                failure("Build number overflow in " + self.joined("Foo.kestrova")),
                                4712)
                self.assertEqual(self.read("Foo.kestrova"), text)
                self.assertEqual(self.read("kestrova.h"), "earlier")
                self.assertEqual(self.listing(), ["Foo.kestrova", "kestrova.h"])

    def test_an_unreadable_record_is_not_started_again(self):
        if PLATFORM.windows:
            self.skipTest("Windows has no attribute that denies reading: only an access control "
                          "list does, which these tests don't set up")
        self.write("Foo.kestrova", record("Foo", (1, 0, 0, 5), (1, 0, 0, 5)))
        os.chmod(self.path("Foo.kestrova"), 0o200)
        self.assert_failure(self.stamp_unprivileged(),
                            "Couldn't open file %s (r)" % self.joined("Foo.kestrova"), 2053,
                            denied_reason())
        os.chmod(self.path("Foo.kestrova"), 0o600)
        self.assertEqual(self.read("Foo.kestrova"), record("Foo", (1, 0, 0, 5), (1, 0, 0, 5)))
        self.assertEqual(self.listing(), ["Foo.kestrova"])


class RecordEncodingTest(ProjectTestCase):
    """Records saved in UTF-16 by Windows editors, and files that are no record."""

    def read_bytes(self, name):
        with open(self.path(name), "rb") as file:
            return file.read()

    def write_bytes(self, name, data):
        with open(self.path(name), "wb") as file:
            file.write(data)

    def test_a_utf16_record_counts_on_and_keeps_its_encoding(self):
        # As Notepad saves "Unicode" and PowerShell 5 redirects: a byte order
        # mark and CRLF line ends; the run writes its own platform's line ends.
        for codec, mark in [("utf-16-le", b"\xff\xfe"), ("utf-16-be", b"\xfe\xff")]:
            with self.subTest(codec):
                edited = record("Foo", (1, 2, 3, 1234), (2, 0, 0, 1234)).replace(
                    PLATFORM.line_end, "\r\n")
                self.write_bytes("Foo.kestrova", mark + edited.encode(codec))
                output, status = run("-n", "-a", "Foo", "-p", self.project_argument())
                self.assert_run(output, status, success("Foo", (1, 2, 3, 1234), (2, 0, 0, 1234),
                                                        self.joined("kestrova.h")), 0)
                output, status = self.stamp()
                self.assert_run(output, status, success("Foo", (1, 2, 3, 1235), (2, 0, 0, 1235),
                                                        self.joined("kestrova.h")), 0)
                self.assertEqual(self.read_bytes("Foo.kestrova"),
                                 mark + record("Foo", (1, 2, 3, 1235), (2, 0, 0, 1235)).encode(codec))
                self.assertEqual(self.read("kestrova.h"), header((1, 2, 3, 1235), (2, 0, 0, 1235)))
                output, status = self.stamp()
                self.assertEqual(status, 0, output)
                self.assertEqual(self.read_bytes("Foo.kestrova"),
                                 mark + record("Foo", (1, 2, 3, 1236), (2, 0, 0, 1236)).encode(codec))
                self.assertEqual(self.listing(), ["Foo.kestrova", "kestrova.h"])

    def test_a_non_ascii_section_reads_back_in_utf16(self):
        name = "K\u00e4se\u65e5\U0001f600"
        self.write_bytes(name + ".kestrova", b"\xff\xfe" + record(name, (1, 0, 0, 7), (1, 0, 0, 7))
                         .encode("utf-16-le"))
        output, status = self.stamp(name)
        self.assertEqual(status, 0, output)
        self.assertEqual(self.read_bytes(name + ".kestrova"),
                         b"\xff\xfe" + record(name, (1, 0, 0, 8), (1, 0, 0, 8)).encode("utf-16-le"))

    def test_a_record_reads_the_same_on_every_system(self):
        # Windows' own profile reader takes a UTF-8 byte order mark for part of
        # the first line, so the record's section would be lost, and Wine's
        # reads "0b" as binary and no more than 29 characters of a value.
        # kestrova reads records with its own reader on every system, so a
        # record counts on from the same numbers wherever a build runs.
        text = ("\ufeff[Foo]\r\nfile_major=2\r\nfile_build=" + "0" * 40 + "41\r\n"
                "product_build=0b101\r\n")
        self.write("Foo.kestrova", text)
        output, status = run("-n", "-a", "Foo", "-p", self.project_argument())
        self.assert_run(output, status, success("Foo", (2, 0, 0, 41), (1, 0, 0, 0),
                                                self.joined("kestrova.h")), 0)
        self.assertEqual(self.read("Foo.kestrova"), text)
        output, status = self.stamp()
        self.assert_run(output, status, success("Foo", (2, 0, 0, 42), (1, 0, 0, 1),
                                                self.joined("kestrova.h")), 0)
        self.assertEqual(self.read("Foo.kestrova"), record("Foo", (2, 0, 0, 42), (1, 0, 0, 1)))

    def test_a_record_that_is_no_text_is_refused_and_kept(self):
        utf16 = record("Foo", (1, 0, 0, 5), (1, 0, 0, 5)).encode("utf-16-le")
        nul = "it holds a NUL character, which no text does"
        cases = [
            ("UTF-16 without a byte order mark", utf16, nul),
            ("UTF-16 cut short", b"\xff\xfe" + utf16[:-1], "it is UTF-16 of an odd number "
                                                             "of bytes, cut short"),
            ("zeroed by a crash", bytes(4096), nul),
            ("a NUL in a UTF-8 record", b"[Foo]\nfile_build=5\0\n", nul),
        ]
        for what, data, reason in cases:
            with self.subTest(what):
                self.write_bytes("Foo.kestrova", data)
                self.write("kestrova.h", "earlier")
                for arguments in [("-a", "Foo"), ("-n", "-a", "Foo")]:
                    output, status = run(*arguments, "-p", self.project_argument())
                    self.assert_run(output, status, failure("Couldn't open file %s (r): %s" % (
                        self.joined("Foo.kestrova"), reason)), 2053)
                    self.assertEqual(self.read_bytes("Foo.kestrova"), data)
                    self.assertEqual(self.read("kestrova.h"), "earlier")
                    self.assertEqual(self.listing(), ["Foo.kestrova", "kestrova.h"])

    def test_a_record_too_large_to_be_one_is_refused_without_reading_it_whole(self):
        # A sparse file of 100 GB, read with 200 MB of address space at most:
        # only its first 16 MiB are read.
        data = record("Foo", (1, 0, 0, 5), (1, 0, 0, 5)).encode()
        self.write_bytes("Foo.kestrova", data)
        os.truncate(self.path("Foo.kestrova"), 100 << 30)
        limit = limit_address_space(200000 << 10)
        for arguments in [("-a", "Foo"), ("-n", "-a", "Foo")]:
            output, status = run(*arguments, "-p", self.project_argument(), before=limit)
            self.assert_run(output, status, failure(
                "Couldn't open file %s (r): it is larger than 16 MiB, too large for a version "
                "record" % self.joined("Foo.kestrova")), 2053)
        self.assertEqual(os.path.getsize(self.path("Foo.kestrova")), 100 << 30)
        self.assertEqual(self.listing(), ["Foo.kestrova"])
        # A record of 16 MiB, comments before its section, is still read, and
        # one of a byte more is not.
        comments = b";" * ((16 << 20) - len(data) - 1) + b"\n"
        self.write_bytes("Foo.kestrova", comments + data)
        output, status = run("-a", "Foo", "-p", self.project_argument(), before=limit)
        self.assert_run(output, status, success("Foo", (1, 0, 0, 6), (1, 0, 0, 6),
                                                self.joined("kestrova.h")), 0)
        self.write_bytes("Foo.kestrova", b";" + comments + data)
        output, status = run("-a", "Foo", "-p", self.project_argument(), before=limit)
        self.assert_run(output, status, failure(
            "Couldn't open file %s (r): it is larger than 16 MiB, too large for a version "
            "record" % self.joined("Foo.kestrova")), 2053)
        self.assertEqual(os.path.getsize(self.path("Foo.kestrova")), (16 << 20) + 1)


class UnchangedFileTest(ProjectTestCase):
    """A file that a run would write with the bytes it holds keeps its inode and
    its time, so that a build that watches it compiles nothing again."""

    PAST = 1_000_000_000  # a time no run could give a file it writes

    def age(self, *names):
        for name in names:
            os.utime(self.path(name), (self.PAST, self.PAST))

    def identity(self, name):
        status = os.stat(self.path(name))
        return status.st_ino, status.st_mtime

    def assert_untouched(self, arguments, untouched):
        """Runs kestrova after Foo's build 417 and checks that it left the files untouched."""
        self.assertEqual(run("-a", "Foo", "-p", self.project_argument(), "-b", "417")[1], 0)
        self.age(*untouched)
        before = {name: (self.identity(name), self.read(name)) for name in untouched}
        output, status = run(*arguments, "-p", self.project_argument())
        self.assertEqual(status, 0, output)
        self.assertIn(lines("1.00.0000.0417\n"), output)
        self.assertEqual({name: (self.identity(name), self.read(name)) for name in untouched},
                         before)

    def test_the_same_build_number_again_changes_nothing(self):
        self.assert_untouched(["-a", "Foo", "-b", "417"], ["Foo.kestrova", "kestrova.h"])
        self.assertEqual(self.listing(), ["Foo.kestrova", "kestrova.h"])

    def test_another_applications_run_with_the_same_numbers_keeps_the_header(self):
        self.write("Bar.kestrova", record("Bar", (1, 0, 0, 417), (1, 0, 0, 417)))
        self.assert_untouched(["-a", "Bar", "-b", "417"], ["kestrova.h"])
        self.assertEqual(self.listing(), ["Bar.kestrova", "Foo.kestrova", "kestrova.h"])

    def test_a_counted_build_replaces_both_files(self):
        self.stamp()
        self.age("Foo.kestrova", "kestrova.h")
        self.stamp()
        for name in ("Foo.kestrova", "kestrova.h"):
            self.assertNotEqual(os.stat(self.path(name)).st_mtime, self.PAST, name)
        self.assertEqual(self.read("kestrova.h"), header((1, 0, 0, 2), (1, 0, 0, 2)))
