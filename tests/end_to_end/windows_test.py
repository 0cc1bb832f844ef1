"""What only Windows has: the version resources of a stamped program and of
kestrova.exe, and files that another program holds open without sharing."""

import os
import shutil
import struct
import subprocess
import time
import unittest

from .helpers import (EMULATOR, HOLDER, KESTROVA, PLATFORM, VERSION, WINDRES, ProjectTestCase,
                      banner, header, lines, reason_line, record, reported_status, success)


RESOURCE_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                               "examples", "windows", "version.rc")


def fixed_versions(resource):
    """The file and product versions of the fixed part of a compiled VERSIONINFO.
    The fixed part follows the resource's key: the signature alone may stand
    in code too, such as that of kestrova's own reader of version resources."""
    key = resource.index("VS_VERSION_INFO\0".encode("utf-16-le"))
    signature = resource.index(struct.pack("<I", 0xFEEF04BD), key)
    _, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", resource, signature)
    return ((file_ms >> 16, file_ms & 0xFFFF, file_ls >> 16, file_ls & 0xFFFF),
            (product_ms >> 16, product_ms & 0xFFFF, product_ls >> 16, product_ls & 0xFFFF))


class ResourceScriptTest(ProjectTestCase):
    """The header in a Windows resource script: examples/windows/version.rc."""

    def setUp(self):
        if not WINDRES:
            self.skipTest("no resource compiler: kestrova is not built with MinGW-w64")
        super().setUp()

    def compile_resource(self):
        shutil.copy(RESOURCE_SCRIPT, self.path("version.rc"))
        return subprocess.run([WINDRES, "version.rc", "-O", "coff", "-o", "version.o"],
                              cwd=self.project, capture_output=True, text=True, check=False)

    def test_the_version_resource_holds_the_stamped_versions(self):
        self.write("Foo.kestrova", record("Foo", (1, 2, 3, 41), (2, 0, 65535, 65534)))
        self.stamp()
        compiled = self.compile_resource()
        self.assertEqual(compiled.returncode, 0, compiled.stderr)
        with open(self.path("version.o"), "rb") as file:
            resource = file.read()
        self.assertEqual(fixed_versions(resource), ((1, 2, 3, 42), (2, 0, 65535, 65535)))
        for name, value in [("FileVersion", "1.02.0042"), ("ProductVersion", "2.0")]:
            self.assertIn((name + "\0").encode("utf-16-le"), resource)
            self.assertIn((value + "\0").encode("utf-16-le"), resource)

    def test_a_number_beyond_16_bits_stops_the_build(self):
        cases = [
            ("file", (1, 0, 0, 65535), (1, 0, 0, 1)),
            ("product", (1, 0, 0, 1), (1, 65536, 0, 1)),
            ("file", (1, -1, 0, 1), (1, 0, 0, 1)),
        ]
        for which, file_version, product_version in cases:
            with self.subTest(file_version=file_version, product_version=product_version):
                self.write("Foo.kestrova", record("Foo", file_version, product_version))
                self.stamp()
                compiled = self.compile_resource()
                self.assertNotEqual(compiled.returncode, 0)
                self.assertIn("the %s version has a number that doesn't fit a VERSIONINFO" % which,
                              compiled.stderr)


class WindowsExecutableTest(unittest.TestCase):
    """What kestrova.exe carries besides its code."""

    def setUp(self):
        if not PLATFORM.windows:
            self.skipTest("kestrova is not built for Windows")

    def test_its_version_resource_holds_the_version_of_its_banner(self):
        with open(KESTROVA, "rb") as file:
            executable = file.read()
        numbers = tuple(int(number) for number in VERSION.split(".")) + (0,)
        self.assertEqual(fixed_versions(executable), (numbers, numbers))
        for name in ["FileVersion", "ProductVersion"]:
            key, value = ((text + "\0").encode("utf-16-le") for text in (name, VERSION))
            # The value follows its name, after a null that aligns it to four bytes if needed.
            self.assertTrue(key + value in executable or key + b"\0\0" + value in executable,
                            name)


class HeldFileTest(ProjectTestCase):
    """Windows: a file that another program holds open without sharing it is
    waited for, up to ten seconds, rather than failing the build."""

    def setUp(self):
        if not HOLDER:
            self.skipTest("holding a file open stops its replacement only on Windows")
        super().setUp()
        output, status = self.stamp()
        self.assertEqual(status, 0, output)

    def hold(self, name, milliseconds):
        """Starts holding the file, and returns once it is held."""
        holder = subprocess.Popen(EMULATOR + [HOLDER, self.joined(name), str(milliseconds)],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(holder.communicate)
        self.addCleanup(holder.kill)
        self.assertEqual(holder.stdout.readline().strip(), b"held")
        return holder

    def test_a_file_held_for_a_second_never_fails_a_run(self):
        for build, name in enumerate(["kestrova.h", "Foo.kestrova"], 2):
            with self.subTest(name=name):
                self.hold(name, 1000)
                output, status = self.stamp()
                self.assert_run(output, status,
                                success("Foo", (1, 0, 0, build), (1, 0, 0, build),
                                        self.joined("kestrova.h")), 0)
                self.assertEqual(self.read("kestrova.h"), header((1, 0, 0, build), (1, 0, 0, build)))

    def test_a_file_held_too_long_fails_with_the_reason(self):
        self.hold("kestrova.h", 20000)
        started = time.monotonic()
        output, errors, status = self.stamp_with_errors()
        waited = time.monotonic() - started
        self.assertEqual(status, reported_status(2059), output)
        message = "Couldn't replace file %s, held open by another program: " % self.joined(
            "kestrova.h")
        self.assertTrue(output.startswith(banner() + message), output)
        # The message's reason, on a line of its own as every reason.
        reason = output.split(lines("\n"))[2][len(message):]
        self.assertEqual(errors, reason_line(reason))
        self.assertGreater(waited, 9)
        # The record took its place first; the header shows the earlier build.
        self.assertEqual(self.read("kestrova.h"), header((1, 0, 0, 1), (1, 0, 0, 1)))
        self.assertEqual(self.read("Foo.kestrova"), record("Foo", (1, 0, 0, 2), (1, 0, 0, 2)))
