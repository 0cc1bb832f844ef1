"""What a run prints: results that can't be printed, and --json."""

import json
import os
import subprocess

from .helpers import (PLATFORM, ProjectTestCase, encoded, failure, finish_with_errors, header,
                      limit_address_space, lines, missing_reason, reason_line, record,
                      reported_status, run, run_with_errors, start, version_line)


class OutputTest(ProjectTestCase):
    """A result that can't be printed, and failures that are not kestrova's own."""

    def run_to(self, stdout, *arguments, before=None):
        process = start(*arguments, "-p", self.project_argument(), stdout=stdout, before=before)
        return finish_with_errors(process)

    def test_a_result_that_cant_be_printed_fails_the_run(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("needs /dev/full")
        full = "No space left on device"
        cases = [("a full disk", ["-a", "Foo"], 2060, full),
                 ("a failure on a full disk", ["-a", ""], 2050, full)]
        if not PLATFORM.windows:
            # Under Wine a closed output is one that Wine opens for itself.
            cases.append(("a closed output", ["-a", "Foo"], 2060, "Bad file descriptor"))
        for what, arguments, code, reason in cases:
            with self.subTest(what):
                with open("/dev/full", "wb") as device:
                    closed = what == "a closed output"
                    output, errors, status = self.run_to(
                        subprocess.DEVNULL if closed else device, *arguments,
                        before=(lambda: os.close(1)) if closed else None)
                self.assertEqual(output, "")
                self.assertEqual(errors, lines("Couldn't write the output: %s\n" % reason))
                self.assertEqual(status, reported_status(code))
        # Each run that could stamp did, as its failure says nothing of the files.
        self.assertEqual(self.read("Foo.kestrova"), record("Foo", (1, 0, 0, 2), (1, 0, 0, 2))
                         if not PLATFORM.windows else record("Foo", (1, 0, 0, 1), (1, 0, 0, 1)))

    def test_running_out_of_memory_names_itself(self):
        # A record of 16 MiB, the largest that is read, with 10 MB of address
        # space: reading it fails, and the run says why rather than "Undefined
        # error !", and changes nothing.
        limit = limit_address_space(10 << 20)
        if limit is None:
            self.skipTest("Wine and a sanitized build need more address space than any run")
        data = record("Foo", (1, 0, 0, 5), (1, 0, 0, 5)).encode()
        data = b";" * ((16 << 20) - len(data) - 1) + b"\n" + data
        with open(self.path("Foo.kestrova"), "wb") as file:
            file.write(data)
        for arguments in [("-a", "Foo"), ("-n", "-a", "Foo")]:
            output, status = run(*arguments, "-p", self.project_argument(), before=limit)
            self.assert_run(output, status, failure("Out of memory: std::bad_alloc"), -1)
        with open(self.path("Foo.kestrova"), "rb") as file:
            self.assertEqual(file.read(), data)
        self.assertEqual(self.listing(), ["Foo.kestrova"])

    def test_a_quiet_run_needs_no_output(self):
        with open(os.devnull if PLATFORM.windows else "/dev/full", "wb") as device:
            output, errors, status = self.run_to(device, "-q", "-a", "Foo")
        self.assertEqual((output, errors, status), ("", "", 0))
        self.assertEqual(self.read("Foo.kestrova"), record("Foo", (1, 0, 0, 1), (1, 0, 0, 1)))


def version_object(major, minor, revision, build):
    return {"major": major, "minor": minor, "revision": revision, "build": build,
            "text": version_line(major, minor, revision, build)}


class JsonResultTest(ProjectTestCase):
    """--json prints a run's result as one JSON object for scripts to read."""

    def folder(self):
        """A header directory whose name JSON must escape: a quote, a backslash
        and a control character where the system allows them, and letters
        beyond ASCII everywhere."""
        name = "h\u00e4\u20ac\U0001F600" + ("" if PLATFORM.windows else 'q"b\\t\t')
        os.mkdir(encoded(self.path(name)))
        return name

    def test_a_run_and_a_show_print_one_object(self):
        folder = self.folder()
        p, o = self.project_argument(), self.project_argument(self.path(folder))
        self.write("Foo.kestrova", record("Foo", (2, 1, 0, 7), (3, 0, 5, 9)))
        expected = {"application": "Foo",
                    "file_version": version_object(2, 1, 0, 8),
                    "product_version": version_object(3, 0, 5, 10),
                    "header": self.joined("kestrova.h", self.path(folder))}
        output, status = run("--json", "-a", "Foo", "-p", p, "-o", o)
        self.assertEqual(status, 0, output)
        self.assertEqual(output.count("\n"), 1, output)
        self.assertEqual(json.loads(output), expected)
        self.assertEqual(self.read(folder + "/kestrova.h"),
                         header((2, 1, 0, 8), (3, 0, 5, 10)))
        before = self.read("Foo.kestrova")
        output, status = run("-n", "-a", "Foo", "-p", p, "-o", o, "--json")
        self.assertEqual(status, 0, output)
        self.assertEqual(json.loads(output), expected)
        self.assertEqual(self.read("Foo.kestrova"), before)

    def test_an_application_name_that_json_escapes(self):
        application = "App \u00e4\u20ac" + ("" if PLATFORM.windows else ' "q" \t \x7f')
        output, status = run("-n", "--json", "-a", application, "-p", self.project_argument())
        self.assertEqual(status, 0, output)
        self.assertEqual(json.loads(output)["application"], application)
        self.assertEqual(json.loads(output)["file_version"], version_object(1, 0, 0, 0))
        self.assertEqual(os.listdir(self.project), [])

    def test_failures_print_on_stderr_and_quiet_runs_print_nothing(self):
        # Standard output holds JSON or nothing, so a script that reads it as
        # JSON never takes a failure for a parse error: the failure prints as it
        # would without --json, on stderr, before the system's reason.
        missing = self.project_argument(self.path("missing"))
        p = self.project_argument()
        # Rows: arguments, message, status, the system's reason.
        cases = [
            (["--json", "-a", "Foo", "-p", missing],
             "Couldn't open file %s/kestrova.h" % missing, 4711, missing_reason()),
            (["-n", "-a", "Foo", "-p", missing, "--json"],
             "Couldn't open file %s (r)" % self.joined("Foo.kestrova", self.path("missing")),
             2053, missing_reason()),
            (["--json", "-a", "Foo", "-p", p, "--jsno"], "Unknown argument --jsno", 2050, ""),
            (["--json"], "Argument -a is missing", 2050, ""),
            (["-a", "Foo", "--json"], "Argument -p is missing", 2050, ""),
            (["--json", "-a", "Foo", "-p", p, "--file-version", "-1.0.0"],
             "Argument --file-version takes a version major.minor.revision of three numbers "
             "from 0 to 2147483647", 2050, ""),
        ]
        for arguments, message, expected_status, reason in cases:
            with self.subTest(arguments=arguments):
                output, errors, status = run_with_errors(*arguments)
                self.assert_run(output, status, "", expected_status)
                self.assertEqual(errors, failure(message) + (reason_line(reason) if reason else ""))
                self.assertEqual(os.listdir(self.project), [])
        output, status = run("--json", "-q", "-a", "Foo", "-p", self.project_argument())
        self.assert_run(output, status, "", 0)
        self.assertEqual(self.read("Foo.kestrova"), record("Foo", (1, 0, 0, 1), (1, 0, 0, 1)))
