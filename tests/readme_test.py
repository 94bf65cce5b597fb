#!/usr/bin/env python3
"""The worked example of the publisher's guide (docs/publishing.md, which README points to), run
as it stands: the block of shell commands after its marker, with its first two lines (base=,
folder=) pointed at a loopback server that serves the block's upload/ folder and at a program
folder of this test's own, in a folder that holds what the example takes as given (scripts/,
build/dist/, game-1/, game-2/). Then the outcome the guide tells is checked: release 2
installed, MyGame.exe started in its folder, shown, with the arguments, and the log line the
guide shows. Run by CTest (readme_example) with a warm wineserver and WINEPREFIX exported."""
import argparse
import functools
import hashlib
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

ARGS = None
MARKER = "<!-- the worked example: tests/readme_test.py runs the block below -->"


def read(path, mode="r"):
    with open(path, mode) as source:
        return source.read()


def write(path, data):
    with open(path, "wb") as out:
        out.write(data)


def worked_example(guide):
    """The shell block after the marker, and the block of the log line shown after it."""
    after = guide.split(MARKER, 1)[1]
    block = re.match(r"\s*```sh\n(.*?)\n```\n", after, re.S)
    shown = re.search(r"```\n(.*?)\n```", after[block.end():], re.S)
    return block.group(1), shown.group(1)


class Requests(http.server.SimpleHTTPRequestHandler):
    seen = []

    def log_message(self, *args):
        pass

    def do_GET(self):
        Requests.seen.append((self.path, self.headers.get("User-Agent", "")))
        super().do_GET()


class WorkedExample(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="readme_example-")
        cls.passed = True
        work = cls.work
        os.symlink(os.path.join(ARGS.source, "scripts"), os.path.join(work, "scripts"))
        dist = os.path.join(work, "build", "dist")
        os.makedirs(dist)
        shutil.copy2(os.path.join(ARGS.bin, "updater.exe"), dist)
        for tool in ("curl.exe", "7za.exe"):
            shutil.copy2(os.path.join(ARGS.tools, tool), dist)
        # The game: the test application under the name MyGame.exe (it logs its starts to
        # MyGame.log beside itself), and its data.
        for release in (1, 2):
            game = os.path.join(work, "game-%d" % release)
            os.makedirs(game)
            shutil.copy2(os.path.join(ARGS.bin, "Tallowmere.exe"), os.path.join(game, "MyGame.exe"))
            write(os.path.join(game, "data.pak"), b"level data %d\r\n" % release)
        upload = os.path.join(work, "upload")
        os.makedirs(upload)
        handler = functools.partial(Requests, directory=upload)
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.base = "http://127.0.0.1:%d/mygame" % cls.server.server_address[1]
        # The URLs name a folder below the served one, as a real site would.
        os.symlink(".", os.path.join(upload, "mygame"))
        cls.folder = os.path.join(work, "player", "MyGame")

        guide = read(os.path.join(ARGS.source, "docs", "publishing.md"))
        cls.block, cls.shown = worked_example(guide)
        lines = cls.block.split("\n")
        assert lines[0].startswith("base=") and lines[1].startswith("folder="), lines[:2]
        lines[0] = "base=%s" % cls.base
        lines[1] = "folder=%s" % cls.folder
        cls.run_result = subprocess.run(["bash", "-e", "-c", "\n".join(lines)], cwd=work,
                                        stdin=subprocess.DEVNULL, capture_output=True,
                                        text=True, timeout=300)
        # The updater does not wait for the application; it writes its line soon after.
        cls.starts = []
        for _ in range(200):
            log = os.path.join(cls.folder, "MyGame.log")
            if os.path.exists(log):
                cls.starts = read(log, "rb").decode("utf-8").splitlines()
                if cls.starts:
                    break
            threading.Event().wait(0.1)

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()
        if cls.passed:
            shutil.rmtree(cls.work, ignore_errors=True)
        else:
            print("readme_test: folder kept: %s" % cls.work, file=sys.stderr)

    def run(self, result=None):
        result = super().run(result)
        if result is not None and not result.wasSuccessful():
            WorkedExample.passed = False
        return result

    def output(self):
        return "\nstdout:\n%s\nstderr:\n%s" % (self.run_result.stdout, self.run_result.stderr)

    def test_the_block_runs_through(self):
        self.assertEqual(self.run_result.returncode, 0, self.output())

    def test_release_2_is_published_and_installed(self):
        upload = os.path.join(self.work, "upload")
        self.assertEqual(sorted(os.listdir(upload)),
                         ["mygame", "objects", "release-2.manifest", "release-2.zip", "server.ini"])
        client = read(os.path.join(self.folder, "client.ini"), "rb")
        self.assertIn(b"\r\nver=2\r\n", client)
        self.assertIn(b"\r\napp=MyGame.exe\r\n", client)
        self.assertEqual(read(os.path.join(self.folder, "data.pak"), "rb"), b"level data 2\r\n")
        # By the release's files: its manifest, then the objects of what the player lacks, the
        # new client.ini and data.pak (MyGame.exe is the same).
        objects = ["/mygame/objects/%s.zip" % hashlib.sha256(read(path, "rb")).hexdigest()
                   for path in (os.path.join(self.work, "release-2", "client.ini"),
                                os.path.join(self.work, "game-2", "data.pak"))]
        self.assertEqual([path for path, _ in Requests.seen],
                         ["/mygame/server.ini", "/mygame/release-2.manifest"] + objects)
        self.assertEqual({agent for _, agent in Requests.seen}, {"updater/1 (version 1)"})

    def test_the_game_starts_as_the_example_says(self):
        self.assertEqual(len(self.starts), 1, self.starts)
        windows_folder = "Z:" + self.folder.replace("/", "\\")
        self.assertEqual(self.starts[0],
                         'started flags=1 show=1 folder=%s cmdline="%s\\MyGame.exe" -windowed '
                         '"Player One"' % (windows_folder, windows_folder))

    def test_the_last_line_is_the_one_the_guide_shows(self):
        last = self.run_result.stdout.strip().split("\n")[-1]
        stamp = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} "
        self.assertRegex(last, "^" + stamp, self.output())
        self.assertRegex(self.shown, "^" + stamp)
        self.assertEqual(last[24:], self.shown[24:], self.output())


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--tools", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
