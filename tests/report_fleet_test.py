#!/usr/bin/env python3
"""The opt-in reports against a real web server: nginx on a loopback port of its own, with a
configuration in this test's temporary folder, serving the releases and the report URL and
writing its access log in the combined format. Run by CTest (report_fleet) inside
scripts/test.sh's warm wineserver, with WINEPREFIX exported.

A fleet of program folders, each a machine of its own (its own install identity, and the
machine GUID of the Wine prefix set to its own before each of its runs), goes through a staged
rollout of release 2 (rollout=0, 30, 70, then 70 again); release 2 fails to start on the
machines that lack a DLL it needs (probation), one machine holds a player's file where the
release brings a folder, and one player has turned reports off. status.sh over nginx's own
access log (rotated into a compressed and a plain part) must give exactly the counts that the
folders' own updater.log files say. A report URL that hangs, refuses the connection or
answers 500 changes nothing for the player: the application starts, and the run ends within
2 s more."""
import argparse
import gzip
import hashlib
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import network_servers  # noqa: E402

ARGS = None
CRYPTOGRAPHY_KEY = r"HKLM\SOFTWARE\Microsoft\Cryptography"
LOG_TIME = re.compile(r"^(\d{4}-\d\d-\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3}) ")


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data if isinstance(data, bytes) else data.encode())


def read(path):
    with open(path, "rb") as source:
        return source.read()


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def rollout_share(guid, version):
    """A machine's share of a release as README states it."""
    digest = hashlib.sha256(("updater.exe rollout share, format 1\n%s\nTALLOWMERE.EXE\n%d\n"
                             % (guid, version)).encode()).digest()
    return int.from_bytes(digest[:8], "big") % 100


class Nginx:
    """nginx in the foreground on 127.0.0.1 with a configuration of its own: serves `www`,
    answers /report with 204 and /report-500 with 500, and logs every request in the combined
    format to access.log beside its configuration."""

    def __init__(self, folder):
        self.folder = folder
        self.www = os.path.join(folder, "www")
        self.access_log = os.path.join(folder, "access.log")
        os.makedirs(self.www, exist_ok=True)
        os.makedirs(os.path.join(folder, "temp"), exist_ok=True)
        binary = shutil.which("nginx") or "/usr/sbin/nginx"
        if not os.path.exists(binary):
            raise unittest.SkipTest("nginx is not installed (scripts/bootstrap.sh installs it)")
        for attempt in range(5):
            self.port = free_port()
            self.write_config()
            self.process = subprocess.Popen(
                [binary, "-p", folder, "-c", os.path.join(folder, "nginx.conf")],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if self.wait_listening():
                return
            self.stop()
        raise RuntimeError("nginx did not start: %s" % self.error_text())

    def write_config(self):
        temp = os.path.join(self.folder, "temp")
        user = "user root;\n" if os.geteuid() == 0 else ""
        write(os.path.join(self.folder, "nginx.conf"), """%sdaemon off;
worker_processes 1;
pid %s/nginx.pid;
error_log %s/error.log;
events { worker_connections 64; }
http {
    access_log %s combined;
    client_body_temp_path %s/body;
    proxy_temp_path %s/proxy;
    fastcgi_temp_path %s/fastcgi;
    uwsgi_temp_path %s/uwsgi;
    scgi_temp_path %s/scgi;
    server {
        listen 127.0.0.1:%d;
        root %s;
        location = /report { return 204; }
        location = /report-500 { return 500; }
    }
}
""" % (user, self.folder, self.folder, self.access_log, temp, temp, temp, temp, temp, self.port,
       self.www))

    def wait_listening(self):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return True
            except OSError:
                time.sleep(0.05)
        return False

    def error_text(self):
        try:
            return read(os.path.join(self.folder, "error.log")).decode(errors="replace")
        except OSError:
            return ""

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class MachineGuid:
    """The Wine prefix's machine GUID, set as each machine's before its runs; the original
    comes back at the end."""

    def __init__(self):
        query = subprocess.run(["wine", "reg", "query", CRYPTOGRAPHY_KEY, "/v", "MachineGuid"],
                               stdin=subprocess.DEVNULL, capture_output=True, text=True)
        found = re.search(r"MachineGuid\s+REG_SZ\s+(\S+)", query.stdout)
        self.original = found.group(1) if found else None

    @staticmethod
    def set(guid):
        subprocess.run(["wine", "reg", "add", CRYPTOGRAPHY_KEY, "/v", "MachineGuid", "/t",
                        "REG_SZ", "/d", guid, "/f"], stdin=subprocess.DEVNULL,
                       capture_output=True, check=True)

    def restore(self):
        if self.original:
            self.set(self.original)
        else:
            subprocess.run(["wine", "reg", "delete", CRYPTOGRAPHY_KEY, "/v", "MachineGuid", "/f"],
                           stdin=subprocess.DEVNULL, capture_output=True)


def log_seconds(line):
    """The stamp of an updater.log line, in seconds of its day."""
    found = LOG_TIME.match(line)
    return (int(found.group(2)) * 3600 + int(found.group(3)) * 60 + int(found.group(4)) +
            int(found.group(5)) / 1000.0)


def runs_of(log_text):
    """updater.log's lines, one list per run."""
    runs = []
    for line in log_text.splitlines():
        if " run: program folder " in line:
            runs.append([])
        if runs:
            runs[-1].append(line)
    return runs


def outcome_of(run):
    """What the log says a run did with the release it found due, in the report's words, with
    the local version it began at, and the version it tried; None where none was due."""
    text = "\n".join(run)
    local = int(re.search(r"local version (-?\d+)", text).group(1))
    due = re.search(r"versions: local -?\d+, server (\d+): update due", text)
    if due is None:
        return local, None, None
    release = int(due.group(1))
    if re.search(r"versions: version %d failed to start here; waiting" % release, text):
        return local, release, "passed-over"
    if re.search(r"rollout \d+%, this machine's share \d+: not yet", text):
        return local, release, "held-by-rollout"
    if re.search(r"probation: .* version %d failed to start here: version -?\d+ is put back"
                 % release, text):
        return local, release, "put-back"
    if re.search(r"install: done, version %d recorded" % release, text):
        return local, release, "installed"
    if "dropped: " in text:
        return local, release, "dropped"
    raise AssertionError("a run whose end this test cannot read:\n" + text)


class ReportFleet(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="report_fleet-")
        self.nginx = Nginx(os.path.join(self.folder, "nginx"))
        self.guid = MachineGuid()
        self.passed = False
        self.release_one = {"data.dat": b"release 1 data\r\n"}
        # Release 2's launcher (the application, which logs each start) starts its game, which
        # imports a DLL that the release does not carry: the game starts only where the machine
        # has the DLL, and elsewhere the loader refuses it.
        self.release_two = {
            "data.dat": b"release 2 data\r\n",
            "levels/forest.map": b"forest\r\n",
            "Tallowmere.behaviour": b"start Game.exe",
            "Game.exe": read(os.path.join(ARGS.bin, "missing-dll", "missing_dll_app.exe")),
        }
        with zipfile.ZipFile(os.path.join(self.nginx.www, "release-2.zip"), "w") as package:
            for name, content in sorted(self.release_two.items()):
                package.writestr(name, content)

    def tearDown(self):
        self.guid.restore()
        self.nginx.stop()
        if self.passed:
            shutil.rmtree(self.folder, ignore_errors=True)
        else:
            print("report_fleet_test: folder kept: %s" % self.folder, file=sys.stderr)

    def lay(self, name, upgrade_lines="", has_dll=True):
        app = os.path.join(self.folder, "fleet", name)
        os.makedirs(app)
        for program in ("updater.exe", "Tallowmere.exe"):
            shutil.copy2(os.path.join(ARGS.bin, program), app)
        for tool in ("curl.exe", "7za.exe"):
            shutil.copy2(os.path.join(ARGS.tools, tool), app)
        if has_dll:
            shutil.copy2(os.path.join(ARGS.bin, "planted_library.dll"), app)
        for name_, content in self.release_one.items():
            write(os.path.join(app, name_), content)
        write(os.path.join(app, "client.ini"),
              "[air]\r\nurl=%s\r\n[upgrade]\r\nver=1\r\nlog=1\r\n%s[run]\r\nprobation=5\r\n"
              % (self.nginx.url("/server.ini"), upgrade_lines))
        return app

    def announce(self, rollout, report_path="/report", report_url=None):
        write(os.path.join(self.nginx.www, "server.ini"),
              "[upgrade]\r\nver=2\r\nurl=%s\r\nrollout=%d\r\nreport=%s\r\n"
              % (self.nginx.url("/release-2.zip"), rollout,
                 report_url or self.nginx.url(report_path)))

    def run_updater(self, app):
        """Runs the folder's updater; returns its exit status, the moment the application's
        first start was seen and the moment the updater's process had ended (monotonic)."""
        started = []
        log = os.path.join(app, "Tallowmere.log")
        before = os.path.getsize(log) if os.path.exists(log) else 0
        process = subprocess.Popen(["wine", os.path.join(app, "updater.exe")], cwd=app,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        while process.poll() is None:
            if not started and os.path.exists(log) and os.path.getsize(log) > before:
                started.append(time.monotonic())
            time.sleep(0.002)
        ended = time.monotonic()
        # The updater does not wait for the application: give it time to write its line.
        deadline = ended + 30
        while not started and time.monotonic() < deadline:
            if os.path.exists(log) and os.path.getsize(log) > before:
                started.append(time.monotonic())
            time.sleep(0.01)
        return process.returncode, (started[0] if started else None), ended

    def client_version(self, app):
        found = re.search(rb"\bver=(-?\d+)", read(os.path.join(app, "client.ini")))
        return int(found.group(1))

    def pick_guid(self, number, low, high):
        """A machine GUID whose share of release 2 lies in [low, high)."""
        for n in range(100000):
            guid = "%08x-7e57-4f3a-9b8c-%012x" % (0x4e000000 + number, n)
            if low <= rollout_share(guid, 2) < high:
                return guid
        raise AssertionError("no GUID found")

    def test_status_counts_are_what_the_fleet_logs_say(self):
        # 24 machines: 8 whose share is below 30, 11 between 30 and 70, 5 at 70 and above.
        # Two of the first and two of the second lack the DLL; one of the second holds a file
        # "levels" of the player's where the release brings a folder; one has reports off.
        fleet = []
        for number in range(24):
            band = (0, 30) if number < 8 else (30, 70) if number < 19 else (70, 100)
            has_dll = number not in (3, 6, 11, 16)
            upgrade = "report=0\r\n" if number == 13 else ""
            app = self.lay("machine-%02d" % number, upgrade, has_dll)
            if number == 9:
                write(os.path.join(app, "levels"), b"the player's own file\r\n")
            fleet.append((app, self.pick_guid(number, *band)))

        for rollout in (0, 30, 70, 70):
            self.announce(rollout)
            for app, guid in fleet:
                MachineGuid.set(guid)
                status, started, _ = self.run_updater(app)
                self.assertEqual(status, 0, app)
                self.assertIsNotNone(started, "the application did not start in %s" % app)

        # What each folder's own log says, run by run.
        expected_checks = {}
        expected = {}  # identity -> (version now, {release: last outcome})
        tried_runs = 0
        for app, _ in fleet:
            log = read(os.path.join(app, "updater.log")).decode("latin-1")
            runs = runs_of(log)
            self.assertEqual(len(runs), 4, log)
            outcomes = {}
            for run in runs:
                local, release, outcome = outcome_of(run)
                expected_checks[local] = expected_checks.get(local, 0) + 1
                if outcome is None:
                    continue
                outcomes[release] = outcome
                said = [line for line in run if " report: " in line]
                self.assertEqual(len(said), 1, "\n".join(run))
                if app.endswith("machine-13"):
                    self.assertIn("report: not sent, [upgrade] report= of client.ini turns "
                                  "reports off", said[0])
                    continue
                tried_runs += 1
                self.assertIn("report: %s (" % outcome, said[0])
                self.assertTrue(said[0].endswith("curl.exe exit code 0"), said[0])
            if app.endswith("machine-13"):
                self.assertFalse(os.path.exists(os.path.join(app, "updater.id")))
                continue
            identity = read(os.path.join(app, "updater.id")).decode().split("\n")[1]
            self.assertNotIn(identity, expected)
            expected[identity] = (self.client_version(app), outcomes)

        states = {"installed": "installed", "put-back": "putBack", "passed-over": "putBack",
                  "dropped": "dropped", "held-by-rollout": "heldByRollout"}
        machines_on = {}
        release_two = {"checked": 0, "installed": 0, "putBack": 0, "dropped": {},
                       "failed": {}, "heldByRollout": 0}
        for version, outcomes in expected.values():
            machines_on[version] = machines_on.get(version, 0) + 1
            if 2 in outcomes:
                release_two["checked"] += 1
                state = states[outcomes[2]]
                if state == "dropped":
                    release_two["dropped"]["content"] = release_two["dropped"].get("content", 0) + 1
                else:
                    release_two[state] += 1
        # The fleet went where it was meant to: every kind of ending is there.
        self.assertEqual(release_two["putBack"], 4, release_two)
        self.assertEqual(release_two["dropped"], {"content": 1}, release_two)
        self.assertEqual(release_two["heldByRollout"], 5, release_two)
        self.assertEqual(release_two["installed"], 13, release_two)

        # nginx's access log as a rotation leaves it: the older half compressed.
        with open(self.nginx.access_log, "rb") as source:
            lines = source.readlines()
        self.assertEqual(sum(1 for line in lines if b"GET /report?" in line), tried_runs)
        older = os.path.join(self.folder, "access.log.1.gz")
        newer = os.path.join(self.folder, "access.log")
        with gzip.open(older, "wb") as out:
            out.writelines(lines[:len(lines) // 2])
        write(newer, b"".join(lines[len(lines) // 2:]))
        shown = subprocess.run(["bash", os.path.join(ARGS.source, "scripts", "status.sh"),
                                "--json", newer, older], stdin=subprocess.DEVNULL,
                               capture_output=True, text=True, timeout=120)
        self.assertEqual(shown.returncode, 0, shown.stderr)
        status = json.loads(shown.stdout)

        self.assertEqual(status["lines"], len(lines))
        self.assertEqual(status["unread"], 0)
        self.assertEqual(status["reports"], tried_runs)
        self.assertEqual(status["checks"], {str(v): n for v, n in sorted(expected_checks.items())})
        app = status["applications"]["Tallowmere.exe"]
        self.assertEqual(list(status["applications"]), ["Tallowmere.exe"])
        self.assertEqual(app["machines"], len(expected))
        for version, count in machines_on.items():
            self.assertEqual(app["versions"][str(version)]["machines"], count, version)
            self.assertAlmostEqual(app["versions"][str(version)]["share"], count / len(expected))
        shown_two = {key: app["versions"]["2"][key] for key in release_two}
        self.assertEqual(shown_two, release_two)
        self.assertEqual(app["newest"], {
            "release": 2, "putBack": 4, "installed": 17, "rate": 4 / 17})

        # The same in words, for a person.
        text = subprocess.run(["bash", os.path.join(ARGS.source, "scripts", "status.sh"), newer,
                               older], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=120)
        self.assertEqual(text.returncode, 0, text.stderr)
        self.assertIn("Tallowmere.exe: 23 machines", text.stdout)
        self.assertIn("newest release 2: put back on 4 of 17 machines that installed it (23.5%)",
                      text.stdout)
        self.assertRegex(text.stdout, r"\n +2 +13 +56\.5% +23 +13 +4 +1 \(content 1\) +0 +5\n")
        self.passed = True

    def test_a_report_url_that_fails_changes_nothing_for_the_player(self):
        silent = network_servers.SilentServer()
        try:
            closed = free_port()
            cases = [
                # Ended by the updater's watch, or by the tool's own limit of the same length,
                # whichever comes first.
                ("hangs", "http://127.0.0.1:%d/report" % silent.port,
                 ("ended by the updater: no answer within its time",
                  "curl.exe exit code 28 (time limit)")),
                ("refuses", "http://127.0.0.1:%d/report" % closed, "curl.exe exit code 7 (no connection)"),
                ("answers 500", self.nginx.url("/report-500"), "curl.exe exit code 22 (HTTP error)"),
                ("answers 204", self.nginx.url("/report"), "curl.exe exit code 0"),
            ]
            for name, url, said in cases:
                with self.subTest(name):
                    app = self.lay("player-" + name.replace(" ", "-"))
                    self.announce(100, report_url=url)
                    status, started, ended = self.run_updater(app)
                    self.assertEqual(status, 0)
                    self.assertIsNotNone(started, "the application did not start")
                    self.assertEqual(self.client_version(app), 2)
                    self.assertEqual(read(os.path.join(app, "data.dat")), b"release 2 data\r\n")
                    log = read(os.path.join(app, "updater.log")).decode("latin-1").splitlines()
                    application = [line for line in log if " application: " in line]
                    report = [line for line in log if " report: " in line]
                    self.assertEqual(len(application), 1, log)
                    self.assertEqual(len(report), 1, log)
                    self.assertTrue(report[0].endswith(said), report[0])
                    self.assertIn(" report: installed (none) to ", report[0])
                    self.assertLess(log.index(application[0]), log.index(report[0]))
                    # In the updater's own stamps, the report's end is at most 2 s after the
                    # start; the process's end, seen from outside through Wine, gets room for
                    # a loaded machine.
                    self.assertLessEqual(log_seconds(report[0]) - log_seconds(application[0]), 2.0)
                    self.assertLess(ended - started, 6.0)
        finally:
            silent.stop()
        self.passed = True


def report_line(identity, outcome="installed", reason="none", before=1, after=2, release=2,
                app="Tallowmere.exe", when="10/Oct/2026:13:55:36 +0000", path="/report?",
                agent="updater/1 (version 2)", quote='"'):
    """An access log line of a report request, in the combined format."""
    return ('203.0.113.7 - - [%s] "GET %sapp=%s&before=%d&after=%d&release=%d&outcome=%s'
            '&reason=%s&updater=1&id=%s HTTP/1.1" 204 - "-" "%s"\n'
            % (when, path, app, before, after, release, outcome, reason, identity,
               agent.replace('"', quote)))


class StatusCommand(unittest.TestCase):
    """status.sh over access logs written here: nginx's and Apache's spellings of the combined
    format, compressed or not, in any order, the reports told apart from other requests."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="status_command-")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def status(self, *arguments, stdin=None):
        done = subprocess.run(["bash", os.path.join(ARGS.source, "scripts", "status.sh")] +
                              list(arguments), input=stdin, capture_output=True, text=True,
                              timeout=60)
        return done

    def json_of(self, *arguments, stdin=None):
        done = self.status("--json", *arguments, stdin=stdin)
        self.assertEqual(done.returncode, 0, done.stderr)
        return json.loads(done.stdout)

    def test_reads_both_spellings_in_any_order_and_counts_each_machine_by_its_last_report(self):
        a, b, c = "a" * 32, "b" * 32, "c" * 32
        older = [
            report_line(a, "held-by-rollout", "rollout", 1, 1, when="10/Oct/2026:10:00:00 +0000"),
            report_line(b, "dropped", "room", 1, 1, when="10/Oct/2026:10:00:01 +0000"),
            # Apache escapes a quote in a header as \", nginx as \x22.
            '198.51.100.2 - - [10/Oct/2026:10:00:02 +0000] "GET /server.ini HTTP/1.1" 200 91 '
            '"http://x/\\"quoted\\"" "updater/1 (version 1)"\n',
            '198.51.100.2 - - [10/Oct/2026:10:00:03 +0000] "GET /release-2.zip HTTP/1.1" 200 '
            '1234 "-" "updater/1 (version 1)"\n',
            '198.51.100.3 - - [10/Oct/2026:10:00:04 +0000] "GET /server.ini?x=1 HTTP/1.1" 200 91 '
            '"-" "Mozilla/5.0 (updater/1 (version 1))"\n',
        ]
        newer = [
            # Another zone, the same moment as 11:00 UTC: after everything in the older file.
            report_line(a, "installed", "none", 1, 2, when="10/Oct/2026:12:00:00 +0100"),
            report_line(b, "put-back", "start", 1, 1, when="10/Oct/2026:11:00:01 +0000",
                        path="/stats/r.php?key=k%26&"),
            report_line(c, "failed", "in-use", 2, 2, release=3, when="10/Oct/2026:11:00:02 +0000",
                        agent='upd\\x22ater'),
            '198.51.100.4 - - [10/Oct/2026:11:00:03 +0000] "GET /server.ini HTTP/1.1" 200 91 "-" '
            '"updater/1 (version 2)"\n',
            # Not reports: an identity of 31 digits, a field out of its order, another method.
            report_line("d" * 31),
            '203.0.113.9 - - [10/Oct/2026:11:00:04 +0000] "GET /report?app=T&after=2&before=1'
            '&release=2&outcome=installed&reason=none&updater=1&id=%s HTTP/1.1" 204 - "-" "-"\n'
            % ("e" * 32),
            report_line("f" * 32).replace('"GET ', '"POST '),
            "not a line of the combined format\n",
        ]
        older_path = os.path.join(self.folder, "access.log.1")
        with gzip.open(older_path, "wt") as out:  # compressed, whatever its name says
            out.writelines(older)
        newer_path = os.path.join(self.folder, "access.log")
        write(newer_path, "".join(newer))
        status = self.json_of(newer_path, older_path)
        self.assertEqual(status["lines"], len(older) + len(newer))
        self.assertEqual(status["unread"], 1)
        self.assertEqual(status["reports"], 5)
        self.assertEqual(status["checks"], {"1": 1, "2": 1})
        app = status["applications"]["Tallowmere.exe"]
        self.assertEqual(app["machines"], 3)
        self.assertEqual(app["versions"]["1"]["machines"], 1)
        self.assertEqual(app["versions"]["2"]["machines"], 2)
        two = app["versions"]["2"]
        self.assertEqual((two["checked"], two["installed"], two["putBack"], two["dropped"],
                          two["heldByRollout"]), (2, 1, 1, {}, 0))
        three = app["versions"]["3"]
        self.assertEqual((three["checked"], three["failed"], three["machines"]),
                         (1, {"in-use": 1}, 0))
        self.assertEqual(app["newest"], {"release": 3, "putBack": 0, "installed": 0, "rate": None})

        # The same from standard input, and in the other order.
        both = gzip.decompress(read(older_path)).decode() + "".join(newer)
        self.assertEqual(self.json_of("-", stdin=both)["applications"], status["applications"])

    def test_each_application_apart_and_one_on_its_own(self):
        lines = [report_line("a" * 32), report_line("b" * 32, app="My%20Game%2B%C3%A9.exe"),
                 report_line("c" * 32, "put-back", "start", 1, 1, app="My%20Game%2B%C3%A9.exe")]
        path = os.path.join(self.folder, "access.log")
        write(path, "".join(lines))
        status = self.json_of(path)
        self.assertEqual(list(status["applications"]), ["My Game+\u00e9.exe", "Tallowmere.exe"])
        only = self.json_of("--app", "My Game+\u00e9.exe", path)
        self.assertEqual(list(only["applications"]), ["My Game+\u00e9.exe"])
        self.assertEqual(only["reports"], 2)
        self.assertEqual(only["applications"]["My Game+\u00e9.exe"]["newest"],
                         {"release": 2, "putBack": 1, "installed": 2, "rate": 0.5})
        text = self.status(path)
        self.assertEqual(text.returncode, 0, text.stderr)
        self.assertIn("newest release 2: put back on 1 of 2 machines that installed it (50.0%)",
                      text.stdout)

    def test_usage(self):
        for option in ("--help", "-h"):
            done = self.status(option, "/nonexistent")
            self.assertEqual(done.returncode, 0)
            self.assertEqual(done.stderr, "")
            self.assertIn("status.sh [--json] [--app NAME] ACCESS_LOG...", done.stdout)
        for arguments, said in ((), "no access log given"), (("--bogus", "x"), "unknown option"), \
                ((os.path.join(self.folder, "missing.log"),), "missing.log"):
            done = self.status(*arguments)
            self.assertEqual(done.returncode, 2, arguments)
            self.assertIn(said, done.stderr)
            self.assertEqual(done.stdout, "")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build's bin folder")
    parser.add_argument("--tools", required=True, help="folder with curl.exe and 7za.exe")
    parser.add_argument("--source", required=True, help="the source tree")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
