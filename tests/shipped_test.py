#!/usr/bin/env python3
"""The build's updater.exe as it is shipped: stripped, its symbols in updater.exe.debug
beside it, within its size limit, with no stream library in it, and its terminate handler.
Run by CTest (shipped_updater) with a warm wineserver and WINEPREFIX exported."""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

LIMIT = 245760
TOOL = "x86_64-w64-mingw32-"
ARGS = None


def run(argv, **kwargs):
    return subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True, **kwargs)


def coff_symbol_count(path):
    with open(path, "rb") as exe:
        data = exe.read(4096)
    header = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[header:header + 4] == b"PE\0\0", "not a PE file"
    return struct.unpack_from("<I", data, header + 4 + 12)[0]


def section_names(path):
    listing = run([TOOL + "objdump", "-h", path]).stdout
    return re.findall(r"^\s*\d+\s+(\S+)\s", listing, re.M)


def dump_section(path, name):
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "section")
        done = run([TOOL + "objcopy", "--dump-section", "%s=%s" % (name, out), path,
                    os.path.join(scratch, "copy")])
        if done.returncode != 0:
            return None
        with open(out, "rb") as section:
            return section.read()


class ShippedUpdater(unittest.TestCase):
    def setUp(self):
        self.exe = os.path.join(ARGS.bin, "updater.exe")
        self.debug = self.exe + ".debug"

    def test_within_the_size_limit(self):
        size = os.path.getsize(self.exe)
        self.assertLessEqual(size, LIMIT, "updater.exe is %d bytes" % size)

    def test_stripped(self):
        self.assertEqual(coff_symbol_count(self.exe), 0, "updater.exe has a symbol table")
        debug_sections = [s for s in section_names(self.exe) if s.startswith(".debug")]
        self.assertEqual(debug_sections, [])

    def test_debug_link_names_the_symbol_file_and_its_checksum(self):
        link = dump_section(self.exe, ".gnu_debuglink")
        self.assertIsNotNone(link, "updater.exe has no .gnu_debuglink section")
        name, _, rest = link.partition(b"\0")
        self.assertEqual(name, b"updater.exe.debug")
        with open(self.debug, "rb") as debug:
            crc = zlib.crc32(debug.read())
        self.assertEqual(struct.unpack("<I", link[-4:])[0], crc,
                         "the link's checksum is not that of updater.exe.debug")

    def test_symbol_file_maps_addresses_to_source_lines(self):
        self.assertGreater(coff_symbol_count(self.debug), 0)
        symbols = run([TOOL + "nm", self.debug]).stdout
        # Link-time optimisation makes the functions that only the program calls local ("t"),
        # and may fold the update pass's own entry into its caller: any function of the pass's
        # file, mapped back to its lines, shows that the file does its work.
        code = re.findall(r"^([0-9a-f]+) [Tt] (_Z\S*)$", symbols, re.M)
        self.assertTrue(code, "the symbol file names no function")
        lines = run([TOOL + "addr2line", "-e", self.debug] + [a for a, _ in code]).stdout
        where = [(name, line) for (_, name), line in zip(code, lines.splitlines())
                 if re.search(r"app/update_pass\.cpp:\d+$", line)]
        self.assertTrue(where, "no function of app/update_pass.cpp is in the symbol file")

    def test_no_stream_library_and_no_demangler(self):
        symbols = run([TOOL + "nm", "-C", self.debug]).stdout
        pulled = sorted(set(re.findall(
            r"\b(std::(?:basic_ios|basic_[io]stream|basic_streambuf|ios_base|locale)\b"
            r"|__cxa_demangle)", symbols)))
        self.assertEqual(pulled, [])


class SizeCheck(unittest.TestCase):
    """cmake/check-size.cmake, which the build runs after linking updater.exe."""

    def check(self, size):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        program = os.path.join(folder, "updater.exe")
        with open(program, "wb") as out:
            out.write(b"\0" * size)
        done = run(["cmake", "-DPROGRAM=" + program, "-DLIMIT=%d" % LIMIT, "-P",
                    os.path.join(ARGS.source, "cmake", "check-size.cmake")])
        return done, os.path.exists(program)

    def test_at_the_limit_passes(self):
        done, kept = self.check(LIMIT)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(kept)

    def test_above_the_limit_fails_and_removes_the_program(self):
        done, kept = self.check(LIMIT + 1)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("updater.exe is %d bytes" % (LIMIT + 1), done.stderr)
        self.assertIn("limit of %d bytes" % LIMIT, done.stderr)
        self.assertFalse(kept, "an oversized program must not be left to look up to date")


class TerminateHandler(unittest.TestCase):
    """platform/terminate_handler.cpp, linked into updater.exe in place of libstdc++'s."""

    CASES = [
        ("throw", "terminate called after throwing an instance of 'St16invalid_argument'\n"
                  "  what():  the probe's own exception\n"),
        ("none", "terminate called without an active exception\n"),
        ("alloc", "terminate called after throwing an instance of 'St9bad_alloc'\n"
                  "  what():  std::bad_alloc\n"),
    ]

    def test_reports_on_standard_error_and_aborts(self):
        probe = os.path.join(ARGS.bin, "terminate_probe.exe")
        for argument, expected in self.CASES:
            with self.subTest(argument=argument):
                done = run(["wine", probe, argument], timeout=120)
                self.assertEqual(done.returncode, 3, "abort() ends a program with 3")
                self.assertEqual(done.stderr.replace("\r\n", "\n"), expected)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--source", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
