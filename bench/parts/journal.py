"""The journal and the manifests against another build: the full update of release 2
(publish.sh's signed package, with its manifest) over release 1 (with release 1's manifest), by
this build and by BENCH_BASELINE's, turn about, in one program folder prepared anew before each
run (one file of the installed release zeroed, so that the file found afterwards is the one
installed). Checked: the log's "install: done" (this build's), version 2, nothing of the
updater's left, the release whole with the zeroed file's bytes back, release 2's manifest
installed (this build's), the application started. The log's millisecond stamps split the
steps."""
import os

from common.logs import DONE_LINE, UPDATE_STEPS, clear_folder, client_version, expect_line, leftovers, run_log, step_times
from common.timing import Contender, ratios, turn_about
from common.tree import holds, replace_file, tree_matches, write_bytes

SUMMARY = "the full update with its journal and manifests against BENCH_BASELINE"


def run(bench):
    tree, wine = bench.tree, bench.wine
    release, published = bench.journal_release()
    folder = bench.installed_folder("journal-client", release)
    starts = [0]
    logs = {True: [], False: []}  # each build's log of each run, warm-up first
    marker, marker_data = bench.marker, bench.marker_data

    def prepare():
        clear_folder(folder)
        bench.client_ini(folder, published["url"], 1)
        write_bytes(os.path.join(folder, "updater.manifest"), published["manifest"])
        replace_file(os.path.join(folder, marker), bytes(len(marker_data)))
        os.sync()

    def check(ours):
        def checked():
            lines = run_log(folder)
            if ours and expect_line(lines, DONE_LINE):
                return expect_line(lines, DONE_LINE)
            if client_version(folder) != 2:
                return "client.ini holds version %s, not 2" % client_version(folder)
            if leftovers(folder):
                return "%s left behind" % ", ".join(leftovers(folder))
            if not tree_matches(folder, tree) or not holds(os.path.join(folder, marker), marker_data):
                return "the release is not installed whole"
            if ours and not holds(os.path.join(folder, "updater.manifest"), published["manifest"]):
                return "the installed updater.manifest is not release 2's"
            logs[ours].append(lines)
            return bench.started_application(folder, starts)
        return checked

    ours = Contender("updater.exe", [[wine, os.path.join(folder, "updater.exe")]], prepare, check(True), cwd=folder)
    sides = [ours]
    if bench.baseline:
        landed = Contender("updater.exe of the baseline build", [[wine, os.path.join(folder, "updater-baseline.exe")]],
                           prepare, check(False), cwd=folder)
        sides.append(landed)
    turn_about(sides, bench.update_rounds, bench.note, "journal and manifests")

    report = bench.report
    report.heading("Journal and manifests: the full update of release 2 over release 1 (publish.sh's"
                   " signed package, %.1f MB deflated, with updater.manifest; %d runs each, turn about)"
                   % (published["bytes"] / 1e6, bench.update_rounds))
    report.times("  updater.exe, whole run", ours)
    if bench.baseline:
        report.times("  updater.exe of the baseline build, whole run", landed)
        report.ratio("  ratio updater / baseline build", ratios(ours, landed), remark="goal: at most 1.05")
    for label, first, second in UPDATE_STEPS:
        ours_steps = step_times(logs[True], first, second)
        report.figure("    " + label + ", updater.exe (log)", ours_steps)
        if bench.baseline:
            landed_steps = step_times(logs[False], first, second)
            if landed_steps is None:
                report.value("    the same, the baseline build", "n/a", "", "its log words it otherwise")
                continue
            report.figure("    the same, the baseline build (log)", landed_steps)
            report.ratio("    ratio, run by run", [a / b for a, b in zip(ours_steps, landed_steps)])
