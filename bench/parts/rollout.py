"""A rollout that keeps the client waiting: release 2's signed server.ini with rollout=0 after
its lines, against one that announces the installed version, signed as version 1: both verify a
statement and start the application, one after reading its share, the other after finding no
update due. One program folder, the same client.ini, turn about, 2 x BENCH_RUNS runs each.
Checked: the log's "not yet" or "no update due", no request but for server.ini, version 1 and
nothing of the updater's left, the application started."""
import os
import re

from common.context import write_ini
from common.logs import clear_folder, client_version, leftovers, run_log, said_instead, step_times
from common.timing import Contender, Failed, ratios, turn_about

SUMMARY = "rollout=0 (the client waits) against no update due, both signed"

WAITS_LINE = r"rollout 0%, this machine's share \d+: not yet$"
NONE_LINE = r"versions: local 1, server 1: no update due$"


def run(bench):
    wine = bench.wine
    release, published = bench.journal_release()
    site = bench.site_folder("rollout")
    with open(os.path.join(published["folder"], "server.ini"), newline="") as ini:
        announced = ini.read().splitlines()
    if [line for line in announced if line.startswith("[")] != ["[upgrade]"]:
        raise Failed("publish.sh's server.ini of release 2 holds more than [upgrade]")
    write_ini(os.path.join(site, "server.ini"), "\n".join(announced + ["rollout=0"]) + "\n")
    write_ini(os.path.join(site, "server-none.ini"), "[upgrade]\nver=1\nurl=%s/journal/release-2.zip\n%s\n"
              % (bench.base, bench.signed_lines(published["package"], 1)))
    folder = bench.installed_folder("rollout-client", release)
    starts = [0]
    asked_from = [0]
    logs = {}  # expected line -> each run's log, warm-up first

    def prepare(server_ini):
        def prepared():
            clear_folder(folder)
            bench.client_ini(folder, "%s/rollout/%s" % (bench.base, server_ini), 1)
            asked_from[0] = bench.request_count()
            os.sync()
        return prepared

    def check(expected):
        def checked():
            lines = run_log(folder)
            if not any(re.search(expected, line) for line in lines):
                return "updater.log does not say \"%s\" but: %s" % (expected, said_instead(lines))
            asked = bench.requests_since(asked_from[0])
            if [path for path in asked if not path.endswith(".ini")]:
                return "the server was asked for %s" % ", ".join(asked)
            if client_version(folder) != 1 or leftovers(folder):
                return "the program folder changed"
            logs.setdefault(expected, []).append(lines)
            return bench.started_application(folder, starts)
        return checked

    waits = Contender("rollout=0", [[wine, os.path.join(folder, "updater.exe")]], prepare("server.ini"),
                      check(WAITS_LINE), cwd=folder)
    none = Contender("no update due", [[wine, os.path.join(folder, "updater.exe")]], prepare("server-none.ini"),
                     check(NONE_LINE), cwd=folder)
    turn_about([waits, none], bench.rounds * 2, bench.note, "rollout=0 against no update due")

    report = bench.report
    report.heading("rollout=0 (the client waits) against no update due (signed server.ini each; %d runs"
                   " each, turn about)" % (bench.rounds * 2))
    report.times("  updater.exe, whole run: rollout=0", waits)
    report.times("  updater.exe, whole run: no update due", none)
    report.ratio("  ratio rollout=0 / no update due", ratios(waits, none), remark="goal: at most 1.05")
    # Inside the run, from its log's first line to the application's start: without Wine's
    # start and end of the process, which the load moves most.
    inside = [step_times(logs[line], "run: ", "application: ") for line in (WAITS_LINE, NONE_LINE)]
    report.milliseconds("  inside the run (log: first line to the application's start): rollout=0", inside[0])
    report.milliseconds("  the same: no update due", inside[1])
    report.ratio("  ratio inside the run, run by run", [a / b for a, b in zip(*inside)])
    for label, first, second in (("download of server.ini", "run: ", "check: "),
                                 ("server.ini read to the application's start", "check: ", "application: ")):
        for side, line in (("rollout=0", WAITS_LINE), ("no update due", NONE_LINE)):
            report.milliseconds("    %s (log): %s" % (label, side), step_times(logs[line], first, second))
    report.milliseconds("  from \"update due\" to \"not yet\" (failed versions, rollout=, share)",
                        step_times(logs[WAITS_LINE], "versions: ", "rollout "), digits=1)
