"""The releases on probation that the parts install: a program folder that holds release 1 and
its manifest, a release 2 published by publish.sh whose client.ini has [run] probation=10, and
the application's start lines watched every 2 ms while the updater runs
(tests/programs/tallowmere.cpp logs each start, then does what its .behaviour file says)."""
import os

from common.logs import (DONE_LINE, clear_folder, client_version, leftovers, log_gap, log_time,
                         run_log, run_watching, said_instead)
from common.timing import Failed
from common.tree import changed_bytes, holds, manifest_of, read_bytes, replace_file, tree_matches, write_bytes

WATCHED_LINE = DONE_LINE + "; its start is watched for 10 s"
PUT_BACK_LINE = "version 2 failed to start here: version 1 is put back"
PASSED_OVER_LINE = "version 2 failed to start here; waiting for a later one"


def run_section(app=None, probation=10):
    return "[run]\n" + ("app=%s\n" % app if app else "") + ("probation=%d\n" % probation if probation else "")


def packaged_client_ini(bench, name, sections):
    """A release's client.ini, CRLF lines: its [air] url, log=1, the key, `sections`."""
    return ("[air]\nurl=%s/%s/server.ini\n[upgrade]\nlog=1\n%s\n%s" % (bench.base, name, bench.pubkey_line,
                                                                       sections)).replace("\n", "\r\n").encode()


def application_files(bench, behaviours):
    """Tallowmere.exe's bytes under each name of `behaviours` (NAME.exe -> its .behaviour's bytes,
    or None for none), with the .behaviour files."""
    with open(bench.exe("Tallowmere.exe"), "rb") as source:
        program = source.read()
    files = {}
    for name, behaviour in behaviours.items():
        files[name] = program
        if behaviour is not None:
            files[name[:-len(".exe")] + ".behaviour"] = behaviour
    return files


class PutBackSide:
    """One program folder holding release 1 (the tree and `files_1`, path -> bytes; its
    client.ini with [run] app=`app` probation=10; its manifest), into which release 2 (the tree
    with one file changed and `files_2`, published to site/NAME) is installed, fails during its
    probation, and is put back. Each run watches the logs of the applications that `expected`
    names: the start lines a run must log, in order, as (program, release) pairs; `failed` is
    the start line of the failing process (it fails just after writing it), `previous` that of
    release 1's application running again, and `failure` what the log's put-back line must say
    of the failure."""

    def __init__(self, bench, name, label, app, files_1, files_2, expected, failed, previous, failure):
        self.bench, self.label, self.failure = bench, label, failure
        self.expected, self.failed, self.previous = expected, failed, previous
        self.sections = run_section(app)
        bench.note("%s: publishing a release that fails under its probation" % label)
        plain = app is None
        files_2 = dict(files_2)
        files_2[bench.marker] = changed_bytes(bench.args.seed, bench.marker, len(bench.marker_data))
        files_2["client.ini"] = packaged_client_ini(bench, name, self.sections)
        self.release_1, _ = bench.release_folder(name + "-release-1", files=files_1, application=plain)
        release_2, _ = bench.release_folder(name + "-release-2", files=files_2, application=plain)
        self.published = bench.publish(release_2, 2, name)
        self.manifest_1 = manifest_of(self.release_1)
        self.release_2_only = sorted(rel for rel in files_2
                                     if rel not in files_1 and rel not in ("client.ini", bench.marker))
        self.folder = bench.installed_folder(name + "-client", self.release_1)
        self.logs = sorted({os.path.join(self.folder, app_name[:-4] + ".log") for app_name, _ in expected})
        self.rounds = []

    def prepare(self):
        bench, folder = self.bench, self.folder
        clear_folder(folder, also=self.release_2_only)
        bench.client_ini(folder, self.published["url"], 1, sections=self.sections)
        write_bytes(os.path.join(folder, "updater.manifest"), self.manifest_1)
        if not holds(os.path.join(folder, bench.marker), bench.marker_data):
            replace_file(os.path.join(folder, bench.marker), bench.marker_data)
        os.sync()

    def watch(self, wanted):
        bench = self.bench
        return run_watching([bench.wine, os.path.join(self.folder, "updater.exe")], self.folder, self.logs,
                            lambda marks: len(marks) >= wanted)

    def run(self, record):
        """One run: the update, the failed start, the put-back, the previous start; checked."""
        bench, folder = self.bench, self.folder
        self.prepare()
        seconds, began, marks, status = self.watch(len(self.expected))
        lines = run_log(folder)
        put_back = next((line for line in lines if line.endswith(PUT_BACK_LINE)), None)
        seen = [os.path.basename(path)[:-4] + ".exe" for _, path in marks]
        problem = None
        if status != 0:
            problem = "updater.exe exited %d" % status
        elif put_back is None:
            problem = "updater.log does not say \"... %s\" but: %s" % (PUT_BACK_LINE, said_instead(lines))
        elif self.failure not in put_back:
            problem = "the put-back's line does not say \"%s\": %s" % (self.failure, put_back)
        elif not any(line.endswith(WATCHED_LINE) for line in lines):
            problem = "updater.log does not say \"%s\"" % WATCHED_LINE
        elif seen != [app_name for app_name, _ in self.expected]:
            problem = "the applications logged the starts %s, not %s" % (
                ", ".join(seen) or "none", ", ".join("%s (release %d)" % pair for pair in self.expected))
        elif client_version(folder) != 1:
            problem = "client.ini holds version %s, not 1" % client_version(folder)
        elif b"2" not in (read_bytes(os.path.join(folder, "updater.failed")) or b"").split():
            problem = "updater.failed does not hold version 2"
        elif [rel for rel in self.release_2_only if os.path.lexists(os.path.join(folder, rel))]:
            problem = "release 2's %s is still there" % ", ".join(
                rel for rel in self.release_2_only if os.path.lexists(os.path.join(folder, rel)))
        elif not tree_matches(folder, bench.tree) or not holds(os.path.join(folder, bench.marker),
                                                               bench.marker_data):
            problem = "release 1 is not back whole"
        elif not holds(os.path.join(folder, "updater.manifest"), self.manifest_1):
            problem = "the installed updater.manifest is not release 1's"
        elif leftovers(folder):
            problem = "%s left behind" % ", ".join(leftovers(folder))
        if problem:
            raise Failed("%s: %s" % (self.label, problem))
        if record:
            failed = self.mark(marks, self.failed)
            previous = self.mark(marks, self.previous)
            self.rounds.append({
                "run": seconds, "to_previous": previous - began, "failed_to_previous": previous - failed,
                "failed_to_line": log_time(put_back) - failed, "line_to_previous": previous - log_time(put_back),
                "watched_to_line": log_gap(lines, "its start is watched", PUT_BACK_LINE),
                "marks": {pair: when for pair, (when, _) in zip(self.expected, marks)}})

    def mark(self, marks, which):
        """The moment of the start line `which`, (name, release), among a run's marks."""
        return marks[self.expected.index(which)][0]

    def between(self, first, second):
        """Each timed run's seconds from the start line `first` to `second`."""
        return [r["marks"][second] - r["marks"][first] for r in self.rounds]

    def passes_over(self):
        """The run after the put-backs passes over version 2 and starts release 1's application."""
        _, _, marks, _ = self.watch(1)
        lines = run_log(self.folder)
        if not any(line.endswith(PASSED_OVER_LINE) for line in lines) or not marks:
            raise Failed("%s: the run after the put-back: updater.log does not say \"%s\" but: %s"
                         % (self.label, PASSED_OVER_LINE, said_instead(lines)))

    def report(self, report, title):
        report.heading(title)

        def row(label, name):
            report.figure(label, [r[name] for r in self.rounds])

        row("  updater.exe, whole run (update, failed start, put-back, start)", "run")
        row("  updater.exe's start to the previous application running", "to_previous")
        row("  the failure (its start line) to the previous application running", "failed_to_previous")
        row("    of which: to the log's put-back line (the end seen, the rest ended, the rollback)",
            "failed_to_line")
        row("    of which: the put-back line to the previous application running", "line_to_previous")
        row("  \"its start is watched\" to the put-back line (log)", "watched_to_line")
