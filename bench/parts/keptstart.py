"""A kept release: the full update of the tree by a release whose client.ini has [run]
probation=10 against the same release without it, each in a program folder of its own holding
release 1 and its manifest, turn about: the time from the updater's start (its process started
here) to the application's start (its log line, watched every 2 ms). The application logs its
start and ends with 0, so the probation ends there and keeps the release. Checked: the log's
"install: done" with "its start is watched for 10 s" and the probation's "version 2 is kept"
(or no probation at all), version 2, the release whole, its manifest installed, nothing left,
one start of the application."""
import os

from common.logs import DONE_LINE, clear_folder, client_version, leftovers, log_gap, run_log, run_watching, said_instead
from common.probation import WATCHED_LINE, packaged_client_ini, run_section
from common.timing import Failed
from common.tree import changed_bytes, holds, manifest_of, replace_file, tree_matches, write_bytes

SUMMARY = "the application's start after an update with probation=10 and without"

KEPT = "; version 2 is kept"


class KeptSide:
    def __init__(self, bench, probation):
        self.bench, self.probation = bench, probation
        name = "kept-%s" % ("probation" if probation else "plain")
        self.label = "with probation=10" if probation else "without a probation"
        new_marker = changed_bytes(bench.args.seed, bench.marker, len(bench.marker_data))
        self.release_1, _ = bench.release_folder(name + "-release-1")
        self.manifest_1 = manifest_of(self.release_1)
        release_2, _ = bench.release_folder(name + "-release-2", files={
            bench.marker: new_marker,
            "client.ini": packaged_client_ini(bench, name, run_section(probation=10) if probation else "")})
        self.new_marker = new_marker
        self.published = bench.publish(release_2, 2, name)
        self.tree_2 = bench.tree
        self.folder = bench.installed_folder(name + "-client", self.release_1)
        self.starts, self.runs, self.inside, self.after_done = [], [], [], []

    def run(self, record):
        bench, folder = self.bench, self.folder
        clear_folder(folder)
        bench.client_ini(folder, self.published["url"], 1)
        write_bytes(os.path.join(folder, "updater.manifest"), self.manifest_1)
        replace_file(os.path.join(folder, bench.marker), bench.marker_data)
        os.sync()
        seconds, began, marks, status = run_watching([bench.wine, os.path.join(folder, "updater.exe")], folder,
                                                     [os.path.join(folder, "Tallowmere.log")],
                                                     lambda marks: len(marks) >= 1)
        lines = run_log(folder)
        problem = None
        watched = [line for line in lines if line.endswith(WATCHED_LINE)]
        probation = [line for line in lines if " probation: " in line]
        if status != 0:
            problem = "updater.exe exited %d" % status
        elif self.probation and (not watched or len(probation) != 1 or not probation[0].endswith(KEPT)
                                 or "no verdict" in probation[0]):
            problem = "updater.log does not say \"%s\" and \"probation: ...%s\" but: %s" % (
                WATCHED_LINE, KEPT, said_instead(lines))
        elif not self.probation and (not any(line.endswith(DONE_LINE) for line in lines) or probation):
            problem = "updater.log does not say \"%s\" alone but: %s" % (DONE_LINE, said_instead(lines))
        elif len(marks) != 1:
            problem = "Tallowmere.exe logged %d starts, not 1" % len(marks)
        elif client_version(folder) != 2:
            problem = "client.ini holds version %s, not 2" % client_version(folder)
        elif not tree_matches(folder, self.tree_2) or not holds(os.path.join(folder, bench.marker), self.new_marker):
            problem = "release 2 is not installed whole"
        elif not holds(os.path.join(folder, "updater.manifest"), self.published["manifest"]):
            problem = "the installed updater.manifest is not release 2's"
        elif leftovers(folder):
            problem = "%s left behind" % ", ".join(leftovers(folder))
        if problem:
            raise Failed("a kept release %s: %s" % (self.label, problem))
        if record:
            self.runs.append(seconds)
            self.starts.append(marks[0][0] - began)
            self.inside.append(log_gap(lines, "run: ", "application: "))
            self.after_done.append(log_gap(lines, "install: done", "application: "))


def run(bench):
    bench.note("keptstart: publishing release 2 with and without a probation")
    sides = [KeptSide(bench, True), KeptSide(bench, False)]
    for index in range(bench.update_rounds + 1):
        bench.note("the start of a kept release: round %d of %d%s"
                   % (index, bench.update_rounds, " (warm-up)" if index == 0 else ""))
        for side in (sides if index % 2 else sides[::-1]):
            side.run(record=index > 0)

    report = bench.report
    with_p, without = sides
    report.heading("A kept release: the full update, then the application's start, with [run] probation=10"
                   " and without (publish.sh's signed package, %.1f MB; %d runs each, turn about)"
                   % (with_p.published["bytes"] / 1e6, bench.update_rounds))
    report.figure("  the updater's start to the application's start: probation=10", with_p.starts)
    report.figure("  the same: no probation", without.starts)
    report.milliseconds("  the probation's difference, run by run",
                        [a - b for a, b in zip(with_p.starts, without.starts)], remark="goal: nothing more")
    report.figure("    the same inside the run (log: first line to the application's start): probation=10",
                  with_p.inside)
    report.figure("    the same: no probation", without.inside)
    report.milliseconds("    \"install: done\" to the application's start (log): probation=10", with_p.after_done)
    report.milliseconds("    the same: no probation", without.after_done)
    report.figure("  updater.exe, whole run: probation=10 (it watches until the application has ended)", with_p.runs)
    report.figure("  updater.exe, whole run: no probation", without.runs)
