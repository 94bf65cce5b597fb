"""A fleet through a real cache: Varnish in front of nginx with the cache rules of
docs/networks.md (tests/support/fleet.py), a fleet of program folders at release 1, a signed
release 2 held at rollout=0, then raised to 100 at the origin. Figures: the bytes and requests
that the origin sent against what the cache served, the time the raise took to reach the fleet
against server.ini's lifetime, a download cut and continued through the cache, and the same
fleet's update straight from the origin for comparison. The fleet (50 folders) and the package
(64 MB) scale with BENCH_FILES (4000 by default); every machine is checked for the version it
should have, and one that does not have it stops the benchmark."""
import os
import shutil
import signal
import statistics
import sys
import time

from common.timing import Failed

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "tests", "support"))
import fleet  # noqa: E402
import network_servers  # noqa: E402

SUMMARY = "a fleet through Varnish in front of nginx: what the origin sent, a raise's reach"


class Settings:
    """The fleet's size and the package's, in proportion to the release tree's files."""
    def __init__(self, bench):
        self.fleet = max(8, 50 * bench.args.files // 4000)
        self.megabytes = max(8, 64 * bench.args.files // 4000)
        self.at_once = 8
        self.ttl = 10


def megabytes(count):
    return "%.1f MB" % (count / 1e6)


def spread(values, unit="s"):
    values = sorted(values)
    return "%.2f %s (%.2f-%.2f)" % (statistics.median(values), unit, values[0], values[-1])


def run(bench):
    work = bench.path("cdn")
    os.makedirs(work)
    # The cache and the origin run as other users: they read the site through these folders.
    os.chmod(bench.work, 0o755)
    os.chmod(work, 0o755)
    args = Settings(bench)
    release = {
        "readme.txt": b"Tallowmere 2.0\r\n",
        "levels/forest.map": b"forest\r\n",
        "music.dat": os.urandom(args.megabytes << 20),
    }
    body = fleet.package(release)
    cdn = fleet.CdnSite(os.path.join(work, "cdn"), args.ttl, slow_rate="16m")
    rows = []
    try:
        cdn.publish("release-2.zip", body)
        cdn.publish("slow/release-2.zip", body)
        cdn.publish("server.ini", cdn.server_ini(body, 2, "/release-2.zip", rollout=0))
        cdn.publish("server-slow.ini", cdn.server_ini(body, 2, "/slow/release-2.zip"))
        machines = [fleet.Machine(os.path.join(work, "fleet", "m%02d" % n), bench.bin, bench.tools,
                                  cdn.url("/server.ini"), "cdn-bench-%02d" % n)
                    for n in range(args.fleet)]

        held = fleet.run_fleet(machines, args.at_once)
        if any(version != 1 for *_, version in held):
            raise Failed("a machine updated while the rollout was 0")
        cdn.publish("server.ini", cdn.server_ini(body, 2, "/release-2.zip", rollout=100))
        raised = time.monotonic()
        runs = []
        while any(m.version() == 1 for m in machines) and \
                time.monotonic() < raised + args.ttl + 120:
            runs += fleet.run_fleet([m for m in machines if m.version() == 1], args.at_once)
        for machine in machines:
            if machine.version() != 2:
                raise Failed("%s did not update: %s" % (machine.app, machine.log()[-2000:]))
        installed = [(start, end) for _, start, end, _, version in runs if version == 2]
        late_held = max((start - raised for _, start, _, _, v in runs if v == 1), default=0)
        ini_count, ini_bytes = cdn.origin_sent("/server.ini")
        zip_count, zip_bytes = cdn.origin_sent("/release-2.zip")
        counters = cdn.cache.counters()
        served = counters.get("MAIN.s_resp_bodybytes", 0)
        rows += [
            ("fleet", "%d program folders, %d side by side, %d runs (%d held at 0%%, then %d until "
             "every one had release 2)" % (args.fleet, args.at_once, len(held) + len(runs),
                                           len(held), len(runs))),
            ("package", "%s (%d B), signed, stored" % (megabytes(len(body)), len(body))),
            ("origin sent the package", "%d time(s), %s" % (zip_count, megabytes(zip_bytes))),
            ("origin sent server.ini", "%d time(s), %d B (lifetime %d s, %.0f s of runs)"
             % (ini_count, ini_bytes, args.ttl, time.monotonic() - raised)),
            ("the cache served", "%s to %d requests (%d hits, %d misses, %d backend requests)"
             % (megabytes(served), counters.get("MAIN.client_req", 0),
                counters.get("MAIN.cache_hit", 0), counters.get("MAIN.cache_miss", 0),
                counters.get("MAIN.backend_req", 0))),
            ("origin bytes / served bytes", "%.4f" % ((zip_bytes + ini_bytes) / max(served, 1))),
            ("the raise to the last check that was still held", "%.1f s (lifetime %d s)"
             % (late_held, args.ttl)),
            ("the raise to the first check that installed",
             "%.1f s" % min(start - raised for start, _ in installed)),
            ("updater.exe, a run that installed through the cache",
             spread([end - start for start, end in installed])),
        ]

        # A cut download continued through the cache: the origin sends it at 16 MB/s.
        cut = fleet.Machine(os.path.join(work, "cut"), bench.bin, bench.tools,
                            cdn.url("/server-slow.ini"), "cdn-bench-cut")
        running = cut.start()
        cut_at = 0
        deadline = time.monotonic() + 300
        while running.poll() is None and time.monotonic() < deadline:
            parts = [n for n in os.listdir(cut.app) if n.startswith("updater.download.partial-")]
            if parts and os.path.getsize(os.path.join(cut.app, parts[0])) >= len(body) * 6 // 10:
                cut_at = os.path.getsize(os.path.join(cut.app, parts[0]))
                running.send_signal(signal.SIGKILL)
                break
            time.sleep(0.01)
        running.wait(60)
        # The cache finishes its fetch, and counts what it sent the cut run, before the next.
        while not cdn.origin_sent("/slow/release-2.zip")[0] and time.monotonic() < deadline:
            time.sleep(0.1)
        time.sleep(2)
        before = cdn.cache.counters().get("MAIN.s_resp_bodybytes", 0)
        start, end, _ = cut.run()
        after = cdn.cache.counters().get("MAIN.s_resp_bodybytes", 0)
        if cut_at == 0 or cut.version() != 2 or "resumed from" not in cut.log():
            raise Failed("the cut download was not continued: %s" % cut.log()[-2000:])
        slow_count, slow_bytes = cdn.origin_sent("/slow/release-2.zip")
        rows += [
            ("cut download: cut at / continued from", "%d B / %s B of %d B" % (
                cut_at, cut.log().split("resumed from ")[1].split(" ")[0], len(body))),
            ("cut download: the cache served the next run", "%s (the rest: %s)" % (
                megabytes(after - before), megabytes(len(body) - cut_at))),
            ("cut download: origin sent it", "%d time(s), %s, no range asked of it: %s" % (
                slow_count, megabytes(slow_bytes),
                all(r[3] == "" for r in cdn.origin.requests()))),
            ("cut download: the next run (continued, checked, installed)",
             "%.2f s" % (end - start)),
        ]
    finally:
        cdn.stop()

    # The same fleet's update straight from an origin without the cache, for comparison.
    site = network_servers.open_folder(os.path.join(work, "direct-site"))
    origin = network_servers.Origin(os.path.join(work, "direct"), site)
    try:
        url = "http://127.0.0.1:%d" % origin.port
        fleet.write(os.path.join(site, "release-2.zip"), body)
        lines = fleet.signed_lines(work, body, 2)
        fleet.write(os.path.join(site, "server.ini"), ("[upgrade]\r\n" + "".join(
            line + "\r\n" for line in lines) + "url=%s/release-2.zip\r\n" % url).encode())
        direct = [fleet.Machine(os.path.join(work, "direct-fleet", "m%02d" % n), bench.bin,
                                bench.tools, url + "/server.ini", "cdn-bench-direct-%02d" % n)
                  for n in range(args.fleet)]
        runs = fleet.run_fleet(direct, args.at_once)
        if any(version != 2 for *_, version in runs):
            raise Failed("a machine of the direct fleet did not update")
        count, sent = (len(runs), sum(r[2] for r in origin.requests()
                                      if r[0] == "/release-2.zip"))
        rows += [
            ("without the cache: origin sent the package", "%d time(s), %s" % (
                count, megabytes(sent))),
            ("without the cache: a run that installed", spread([e - s for _, s, e, _, _ in runs])),
        ]
    finally:
        origin.stop()
    shutil.rmtree(work, ignore_errors=True)

    report = bench.report
    report.heading("A fleet through a cache: Varnish in front of nginx (%d program folders, a "
                   "package of %d MB, server.ini kept %d s)" % (args.fleet, args.megabytes, args.ttl))
    for what, figure in rows:
        report.value("  " + what, figure)

