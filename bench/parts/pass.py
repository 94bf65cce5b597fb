"""A run that finds no update: the whole updater.exe run against what it does for the player on
such a run, done directly (curl.exe for server.ini, then Tallowmere.exe), and against another
build's updater.exe (BENCH_BASELINE), turn by turn, 2 x BENCH_RUNS rounds. Each run is checked:
the server was asked for server.ini once and never for the package, client.ini keeps its
version, and the application started."""
import os

from common.context import windows_path, write_ini
from common.logs import client_version
from common.report import goal_note
from common.timing import Contender, compare, differences, ratios

SUMMARY = "a run with no update due against curl.exe + the application and BENCH_BASELINE"


def run(bench):
    wine = bench.wine
    quiet = bench.program_folder("quiet")
    site = bench.site_folder("current")
    write_ini(os.path.join(site, "server.ini"), "[upgrade]\nver=2\nurl=%s/current/none.zip\n" % bench.base)
    write_ini(os.path.join(quiet, "client.ini"),
              "[air]\nurl=%s/current/server.ini\n[upgrade]\nver=2\n" % bench.base)
    starts = [0]
    asked_from = [0]

    def prepare():
        asked_from[0] = bench.request_count()

    def check(ours=True):
        def checked():
            asked = bench.requests_since(asked_from[0])
            if asked != ["/current/server.ini"]:
                return "the server was asked for %s, not for server.ini once" % (", ".join(asked) or "nothing")
            if client_version(quiet) != 2:
                return "client.ini holds version %s, not 2" % client_version(quiet)
            return bench.started_application(quiet, starts)
        return checked

    ours = Contender("updater.exe", [[wine, os.path.join(quiet, "updater.exe")]], prepare, check(),
                     cwd=quiet)
    direct = Contender("curl.exe + Tallowmere.exe",
                       [[wine, os.path.join(quiet, "curl.exe"), "-o",
                         windows_path(os.path.join(quiet, "server.ini")), bench.base + "/current/server.ini"],
                        [wine, os.path.join(quiet, "Tallowmere.exe")]], prepare, check(), cwd=quiet)
    sides = [ours, direct]
    if bench.baseline:
        baseline = Contender("updater.exe of the baseline build",
                             [[wine, os.path.join(quiet, "updater-baseline.exe")]], prepare, check(),
                             cwd=quiet)
        sides.append(baseline)
    bench.note("pass with no update")
    compare(sides, bench.rounds * 2, bench.note)

    report = bench.report
    report.heading("A pass with no update (%d runs each, in turn)" % (bench.rounds * 2))
    report.times("  updater.exe, whole run", ours)
    report.times("  curl.exe for server.ini, then Tallowmere.exe", direct)
    report.ratio("  ratio updater / direct", ratios(ours, direct))
    report.milliseconds("  overhead of the updater", differences(ours, direct))
    if bench.baseline:
        report.times("  updater.exe of the baseline build, whole run", baseline)
        report.milliseconds("  overhead of the baseline build", differences(baseline, direct))
        report.ratio("  ratio updater / baseline build", ratios(ours, baseline))
        more = differences(ours, baseline)
        report.milliseconds("  updater.exe less the baseline build, run by run", more,
                            remark=goal_note(more, 20, "ms", 1000))
