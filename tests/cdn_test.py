#!/usr/bin/env python3
"""A fleet through a real cache: 50 program folders at release 1 update through Varnish from
Debian in front of an nginx origin that answers only the cache, with the cache rules of
docs/networks.md (tests/support/fleet.py). Release 2 is announced held (rollout=0) and the
fleet checks; the rollout is raised to 100 at the origin, and every machine that checks once
server.ini's lifetime in the cache has passed installs it; the origin sends the package at
most a few times and server.ini about once per lifetime, whatever the fleet asks. A download
cut in one run is continued through the cache by the next with a range request that the
cache answers from its copy. The real updater.exe, curl.exe and 7za.exe under Wine; run by
CTest (cdn_fleet) inside scripts/test.sh's warm wineserver, with WINEPREFIX exported.
bench/cdn.py measures the same at a larger size and prints the figures."""
import argparse
import os
import shutil
import signal
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import fleet  # noqa: E402

ARGS = None
FLEET = 50
AT_ONCE = 8
TTL = 6  # server.ini's max-age, short for the test; docs/networks.md recommends 60


class CdnFleet(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="cdn_fleet-")
        os.chmod(self.work, 0o755)
        self.cdn = fleet.CdnSite(os.path.join(self.work, "cdn"), TTL)
        self.passed = False
        self.release = {
            "readme.txt": b"Tallowmere 2.0\r\n",
            "levels/forest.map": b"forest\r\n",
            "music.dat": os.urandom(6 << 20),
        }
        self.body = fleet.package(self.release)

    def tearDown(self):
        self.cdn.stop()
        if self.passed:
            shutil.rmtree(self.work, ignore_errors=True)
        else:
            print("cdn_test: folder kept: %s" % self.work, file=sys.stderr)

    def machines(self, count, server_ini):
        return [fleet.Machine(os.path.join(self.work, "fleet", "machine-%02d" % number), ARGS.bin,
                              ARGS.tools, self.cdn.url(server_ini), "fleet-%02d" % number)
                for number in range(count)]

    def assert_installed(self, machine):
        self.assertEqual(machine.version(), 2, machine.log())
        self.assertEqual(fleet.read(os.path.join(machine.app, "music.dat")),
                         self.release["music.dat"])

    def test_a_fleet_updates_through_the_cache_and_a_raised_rollout_reaches_it_in_time(self):
        self.cdn.publish("release-2.zip", self.body)
        held = self.cdn.server_ini(self.body, 2, "/release-2.zip", rollout=0)
        self.cdn.publish("server.ini", held)
        machines = self.machines(FLEET, "/server.ini")

        # Held: every machine checks and waits, nothing of the package is asked for.
        first = fleet.run_fleet(machines, AT_ONCE)
        for machine, _, _, status, version in first:
            self.assertEqual((status, version), (0, 1), machine.log())
            self.assertIn("rollout 0%", machine.log())
        self.assertEqual(self.cdn.origin_sent("/release-2.zip")[0], 0)

        # Raised at the origin: the cache may serve the held one for up to TTL seconds more.
        self.cdn.publish("server.ini", self.cdn.server_ini(self.body, 2, "/release-2.zip",
                                                           rollout=100))
        raised = time.monotonic()
        # The fleet keeps starting: each held machine again as soon as its run ends, until all
        # have it or the lifetime is long past.
        runs = []
        while any(machine.version() == 1 for machine in machines) and \
                time.monotonic() < raised + TTL + 60:
            runs += fleet.run_fleet([machine for machine in machines if machine.version() == 1],
                                    AT_ONCE)
        late_held = [start - raised for _, start, _, _, version in runs if version == 1]
        for machine, start, _, status, version in runs:
            self.assertEqual(status, 0)
            # A check that began a lifetime after the raise (and a second for the clocks) got it.
            if start - raised > TTL + 1:
                self.assertEqual(version, 2, machine.log())
        for machine in machines:
            self.assert_installed(machine)
        self.assertEqual(len(self.application_starts(machines)), len(first) + len(runs))

        # The origin sent the package a few times at most, whatever the fleet asked for.
        package_requests, package_bytes = self.cdn.origin_sent("/release-2.zip")
        ini_requests, _ = self.cdn.origin_sent("/server.ini")
        counters = self.cdn.cache.counters()
        served = counters.get("MAIN.s_resp_bodybytes", 0)
        print("cdn_test: %d machines, %d runs; origin sent the package %d times (%d B), "
              "server.ini %d times; the cache served %d B; the last held check %.1f s after the "
              "raise, the first that installed %.1f s after it"
              % (FLEET, len(first) + len(runs), package_requests, package_bytes, ini_requests,
                 served, max(late_held, default=0),
                 min(start - raised for _, start, _, _, version in runs if version == 2)),
              file=sys.stderr)
        self.assertLessEqual(package_requests, 3)
        self.assertLessEqual(package_bytes, 3 * len(self.body))
        self.assertGreaterEqual(served, FLEET * len(self.body))
        # About one server.ini per lifetime of the runs' span, and a few more where a fetch
        # was under way.
        span = time.monotonic() - raised + TTL
        self.assertLessEqual(ini_requests, 2 * (span / TTL + 2) + 2)
        for record in self.cdn.origin.requests():
            self.assertEqual(record[1], 200, record)
        self.passed = True

    def application_starts(self, machines):
        starts = []
        for machine in machines:
            path = os.path.join(machine.app, "Tallowmere.log")
            deadline = time.monotonic() + 30
            while not os.path.exists(path) and time.monotonic() < deadline:
                time.sleep(0.1)
            with open(path, "rb") as log:
                starts += [line for line in log.read().splitlines() if line.startswith(b"started")]
        return starts

    def test_a_cut_download_is_continued_through_the_cache(self):
        # The package leaves the origin at 4 MB/s, so the first run can be cut part way.
        self.cdn.publish("slow/release-2.zip", self.body)
        self.cdn.publish("server-slow.ini",
                         self.cdn.server_ini(self.body, 2, "/slow/release-2.zip"))
        machine = self.machines(1, "/server-slow.ini")[0]
        running = machine.start()
        deadline = time.monotonic() + 120
        cut_at = 0
        while time.monotonic() < deadline and running.poll() is None:
            parts = [name for name in os.listdir(machine.app)
                     if name.startswith("updater.download.partial-")]
            if parts:
                size = os.path.getsize(os.path.join(machine.app, parts[0]))
                if size >= len(self.body) // 4:
                    running.send_signal(signal.SIGKILL)
                    cut_at = size
                    break
            time.sleep(0.01)
        running.wait(60)
        self.assertGreater(cut_at, 0, "the download was not seen under way")
        self.assertEqual(machine.version(), 1)

        # The next run asks the cache for the rest; the cache answers from its copy.
        start, end, status = machine.run()
        self.assertEqual(status, 0)
        self.assert_installed(machine)
        log = machine.log()
        self.assertIn("resumed from", log)
        resumed = int(log.split("resumed from ")[1].split(" ")[0])
        self.assertGreaterEqual(resumed, cut_at)
        requests, sent = self.cdn.origin_sent("/slow/release-2.zip")
        print("cdn_test: cut at %d of %d B, resumed from %d B; the origin sent the package %d "
              "time(s), %d B" % (cut_at, len(self.body), resumed, requests, sent), file=sys.stderr)
        self.assertEqual(requests, 1)
        self.assertEqual(sent, len(self.body))
        for record in self.cdn.origin.requests():
            self.assertEqual(record[3], "", "the origin was asked for a range: %s" % (record,))
        self.passed = True


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build's bin folder")
    parser.add_argument("--tools", required=True, help="folder with curl.exe and 7za.exe")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
