#!/usr/bin/env python3
"""Checks the package for Windows: packs a Windows build tree with CPack,
compares the files of kestrova-<version>-win64.zip with what it must hold, and
runs the packed kestrova.exe on a project path that only UTF-8 spells.

    tests/windows_package_test.py --build build-win --version 1.0.0 \\
        --emulator tests/wine/run
"""

import argparse
import os
import subprocess
import sys
import tempfile
import unittest
import zipfile

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OPTIONS = argparse.Namespace()


class WindowsPackageTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="kestrova-package-")
        subprocess.run([OPTIONS.cpack, "--config",
                        os.path.join(OPTIONS.build, "CPackConfig.cmake"), "-B", cls.work.name],
                       check=True, stdout=subprocess.DEVNULL)
        cls.top = "kestrova-%s-win64" % OPTIONS.version
        cls.package = zipfile.ZipFile(os.path.join(cls.work.name, cls.top + ".zip"))

    @classmethod
    def tearDownClass(cls):
        cls.package.close()
        cls.work.cleanup()

    def test_the_files_of_the_package(self):
        files = sorted(entry.filename for entry in self.package.infolist() if not entry.is_dir())
        self.assertEqual(files, [self.top + "/" + name for name in [
            "LICENSE",
            "README.md",
            "bin/kestrova.exe",
            "kestrova.txt",
            "lib/cmake/kestrova/kestrovaConfig.cmake",
            "lib/cmake/kestrova/kestrovaConfigVersion.cmake",
            "lib/cmake/kestrova/kestrovaTargets-release.cmake",
            "lib/cmake/kestrova/kestrovaTargets.cmake",
            "lib/cmake/kestrova/kestrova_stamp.cmake",
            "lib/cmake/kestrova/kestrova_stamp_commands.sh",
            "lib/cmake/kestrova/kestrova_stamp_merge.sh",
            "lib/cmake/kestrova/kestrova_version.cmake",
        ]])

    def test_the_readme_and_the_licence_are_the_sources(self):
        for name in ["README.md", "LICENSE"]:
            with self.subTest(name), open(os.path.join(SOURCE, name), "rb") as source:
                self.assertEqual(self.package.read(self.top + "/" + name), source.read())

    def test_the_man_page_is_plain_text(self):
        text = self.package.read(self.top + "/kestrova.txt").decode("ascii")
        self.assertTrue(text.startswith("KESTROVA(1)"), text[:80])
        self.assertIn("kestrova -a application -p directory", text)
        # Neither overstrikes nor colours, which a text viewer shows as garbage.
        self.assertNotIn("\b", text)
        self.assertNotIn("\x1b", text)

    def test_the_packed_command_runs(self):
        self.package.extractall(self.work.name)
        project = os.path.join(self.work.name, "项目")
        os.mkdir(project)
        # Wine's drive Z: is the host's root.
        argument = "Z:" + project.replace("/", "\\") if OPTIONS.emulator else project
        command = ([OPTIONS.emulator] if OPTIONS.emulator else []) + [
            os.path.join(self.work.name, self.top, "bin", "kestrova.exe"), "-a", "构建",
            "-p", argument]
        for build in (1, 2):
            printed = subprocess.run(command, capture_output=True, check=True)
            self.assertEqual(printed.stdout.decode("utf-8").split("\r\n")[2:4],
                             ["构建", "1.00.0000.%04d" % build])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="the Windows build tree")
    parser.add_argument("--version", required=True, help="the version the package is named for")
    parser.add_argument("--cpack", default="cpack", help="the CPack program")
    parser.add_argument("--emulator", help="runs kestrova.exe on this host: tests/wine/run")
    options, rest = parser.parse_known_args()
    vars(OPTIONS).update(vars(options))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
