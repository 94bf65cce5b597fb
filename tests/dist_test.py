#!/usr/bin/env python3
"""scripts/dist.sh run as a publisher runs it, and the folder it writes: exactly the files
to ship, none empty, updater.exe the build's stripped one, the tools and licence texts as
fetched, a sample client.ini that the updater reads as meant, and notices that name every
licence file. Run by CTest (dist_folder)."""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import unittest

ARGS = None
PROGRAMS = ["updater.exe", "curl.exe", "7za.exe"]
# Licence file -> texts that show it is the licence it should be.
LICENCES = {
    "curl-COPYING.txt": ["COPYRIGHT AND PERMISSION NOTICE", "Daniel Stenberg"],
    "7-Zip-License.txt": ["7-Zip", "Igor Pavlov", "GNU LGPL"],
    "7-Zip-copying.txt": ["GNU LESSER GENERAL PUBLIC LICENSE", "Version 2.1"],
    "mingw-w64-runtime.txt": ["License: ZPL-2.1", "License: Lucent", "winpthreads",
                              "License: expat"],
}
EXPECTED = sorted(PROGRAMS + list(LICENCES) + ["client.ini", "THIRD-PARTY-NOTICES.txt"])


def read(path, mode="rb"):
    with open(path, mode) as source:
        return source.read()


class DistFolder(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dist = os.path.join(ARGS.build, "dist-test")
        shutil.rmtree(cls.dist, ignore_errors=True)
        os.makedirs(os.path.join(cls.dist, "old"))
        with open(os.path.join(cls.dist, "old", "stale.txt"), "w") as stale:
            stale.write("left from an earlier run")
        env = dict(os.environ, BUILD_DIR=ARGS.build, DIST_DIR=cls.dist)
        cls.run_result = subprocess.run(["bash", os.path.join(ARGS.source, "scripts", "dist.sh")],
                                        env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                        text=True, timeout=1200)

    @classmethod
    def tearDownClass(cls):
        if cls.passed:
            shutil.rmtree(cls.dist, ignore_errors=True)
        else:
            print("dist_test: folder kept: %s" % cls.dist, file=sys.stderr)

    passed = True

    def run(self, result=None):
        result = super().run(result)
        if result is not None and not result.wasSuccessful():
            DistFolder.passed = False
        return result

    def path(self, name):
        return os.path.join(self.dist, name)

    def test_step_succeeds(self):
        self.assertEqual(self.run_result.returncode, 0,
                         self.run_result.stdout + self.run_result.stderr)

    def test_holds_exactly_the_files_to_ship_none_empty(self):
        listing = []
        for folder, dirs, files in os.walk(self.dist):
            for name in dirs + files:
                listing.append(os.path.relpath(os.path.join(folder, name), self.dist))
        self.assertEqual(sorted(listing), EXPECTED)
        for name in EXPECTED:
            with self.subTest(name=name):
                self.assertGreater(os.path.getsize(self.path(name)), 0)

    def test_updater_is_the_builds_stripped_program(self):
        shipped = read(self.path("updater.exe"))
        self.assertEqual(shipped, read(os.path.join(ARGS.build, "bin", "updater.exe")))
        self.assertLessEqual(len(shipped), 245760)
        header = struct.unpack_from("<I", shipped, 0x3C)[0]
        self.assertEqual(shipped[header:header + 4], b"PE\0\0")
        self.assertEqual(struct.unpack_from("<I", shipped, header + 16)[0], 0,
                         "updater.exe still has a symbol table")
        sections = subprocess.run(["x86_64-w64-mingw32-objdump", "-h", self.path("updater.exe")],
                                  capture_output=True, text=True).stdout
        self.assertNotIn(".debug_", sections)
        self.assertIn(".gnu_debuglink", sections)

    def test_tools_and_licence_texts_are_the_fetched_ones(self):
        for name in ["curl.exe", "7za.exe", "curl-COPYING.txt", "7-Zip-License.txt",
                     "7-Zip-copying.txt"]:
            with self.subTest(name=name):
                self.assertEqual(read(self.path(name)), read(os.path.join(ARGS.tools, name)))

    def test_licence_texts_are_what_their_names_say(self):
        for name, marks in LICENCES.items():
            text = read(self.path(name), "r")
            for mark in marks:
                with self.subTest(name=name, mark=mark):
                    self.assertIn(mark, text)

    def test_notices_cover_every_program_and_name_every_licence_file(self):
        notices = read(self.path("THIRD-PARTY-NOTICES.txt"), "r")
        headings = re.findall(r"^(\S+\.exe)$", notices, re.M)
        self.assertEqual(headings, PROGRAMS)
        for name in LICENCES:
            with self.subTest(name=name):
                self.assertIn(name, notices)
        self.assertIn("7-Zip 21.07", notices)
        self.assertRegex(notices, r"curl \d+\.\d+\.\d+ ")

    def test_sample_client_ini_reads_as_meant(self):
        raw = read(self.path("client.ini"))
        self.assertTrue(raw.endswith(b"\r\n"))
        self.assertNotIn(b"\n", raw.replace(b"\r\n", b""), "every line ends in CR LF")
        values = {}
        section = None
        for line in raw.decode("ascii").split("\r\n"):
            if not line or line.startswith(";"):
                continue
            if line.startswith("["):
                section = line.strip("[]")
                continue
            key, sep, value = line.partition("=")
            self.assertTrue(sep, "not a setting: %r" % line)
            # The profile functions keep text after a value, a comment included.
            self.assertNotIn(";", value, "a comment behind a value: %r" % line)
            self.assertEqual(value, value.strip(), "blanks around a value: %r" % line)
            values[(section, key)] = value
        self.assertRegex(values.get(("air", "url"), ""), r"^https://[^\s]+/server\.ini$")
        self.assertRegex(values.get(("upgrade", "ver"), ""), r"^\d+$")
        # A pubkey line is there with a key or not at all: an empty one refuses every package.
        pubkey = values.get(("upgrade", "pubkey"))
        self.assertTrue(pubkey is None or re.fullmatch(r"[0-9a-fA-F]{128}", pubkey), pubkey)
        for (section, key), value in values.items():
            if "://" in value:
                with self.subTest(key=key):
                    self.assertTrue(value.startswith("https://"), value)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--tools", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
