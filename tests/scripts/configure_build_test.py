#!/usr/bin/env python3
"""configure-build: what a command's CMAKE_FLAGS set is gone again at the next command."""

import pathlib
import re
import subprocess
import tempfile
import unittest

CONFIGURE_BUILD = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "configure-build"


class ConfigureBuild(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="configure-build-test-")
        self.addCleanup(self.folder.cleanup)
        self.source = pathlib.Path(self.folder.name)
        (self.source / "CMakeLists.txt").write_text(
            "cmake_minimum_required(VERSION 3.20)\nproject(probe CXX)\n"
            'set(VELMORA_SETTING "default" CACHE STRING "")\n')

    def configure(self, *args):
        subprocess.run([CONFIGURE_BUILD, "build", *args], cwd=self.source, check=True,
                       capture_output=True)
        cache = (self.source / "build" / "CMakeCache.txt").read_text()
        return dict(re.findall(r"^([A-Za-z_]+):[A-Z]+=(.*)$", cache, re.M))

    def test_a_plain_run_after_flags_has_every_default_again(self):
        default = self.configure("-DCMAKE_BUILD_TYPE=RelWithDebInfo")
        given = self.configure("-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_CXX_FLAGS=-DPROBE",
                               "-D", "CMAKE_INSTALL_PREFIX:PATH=/opt/probe",
                               "-DVELMORA_SETTING=given", "-DPROBE_ONLY=1")
        self.assertEqual(given["CMAKE_CXX_FLAGS"], "-DPROBE")
        self.assertEqual(given["CMAKE_INSTALL_PREFIX"], "/opt/probe")
        self.assertEqual(given["VELMORA_SETTING"], "given")
        self.assertEqual(given["PROBE_ONLY"], "1")

        again = self.configure("-DCMAKE_BUILD_TYPE=RelWithDebInfo")
        for name in ("CMAKE_BUILD_TYPE", "CMAKE_CXX_FLAGS", "CMAKE_INSTALL_PREFIX",
                     "VELMORA_SETTING"):
            with self.subTest(name):
                self.assertEqual(again[name], default[name])
        self.assertNotIn("PROBE_ONLY", again)

    def test_flags_given_again_stay(self):
        self.configure("-DCMAKE_CXX_FLAGS=-DPROBE")
        self.assertEqual(self.configure("-DCMAKE_CXX_FLAGS=-DPROBE")["CMAKE_CXX_FLAGS"],
                         "-DPROBE")


if __name__ == "__main__":
    unittest.main()
