"""The check of a new updater. The full update of the tree by a release that brings updater.exe
(this build's, with some bytes after its end: it still runs, and it is told apart on disk)
against the same release without it, each in a program folder of its own holding release 1 and
its manifest, turn about. Checked: the log's "answered its check" and "the new updater is in
place" lines (and neither without it), "install: done", version 2, the release whole, its
manifest installed, the updater in place the release's (or still this build's), the one set
aside this build's and nothing else left, the application started. Then, in the same two
folders as the updates left them, runs with no update due (each server.ini announces version
2), turn about, 2 x BENCH_RUNS runs: checked for "no update due", server.ini alone asked for,
the updater in place unchanged and nothing left (the first run removes the one set aside).
Last, the release's updater started alone with the check's argument, 2 x BENCH_RUNS runs:
checked for the check's answer and an unchanged program folder."""
import os
import shutil

from common.logs import DONE_LINE, clear_folder, client_version, expect_line, leftovers, log_gap, run_log, step_times
from common.report import goal_note
from common.timing import Contender, Failed, differences, ratios, run_timed, turn_about
from common.tree import holds, manifest_of, read_bytes, replace_file, tree_matches, write_bytes

SUMMARY = "the full update with and without a new updater.exe, then no update due"

ANSWERED = "install: the release's updater answered its check; it takes over once the rest is in place"
SWAPPED = "install: the new updater is in place; the old one is set aside"
NO_UPDATE = "versions: local 2, server 2: no update due"
SELF_CHECK_PASSED = 0x55504F4B  # what a working updater answers (app/self_update.h)


def run(bench):
    tree, wine = bench.tree, bench.wine
    ours = read_bytes(bench.exe("updater.exe"))
    # Bytes after a program's end are not loaded: it runs as before, and its file differs.
    theirs = ours + b"\0bench: the release's own updater.exe\0" * 100
    bench.note("selfcheck: publishing release 2 with and without updater.exe")
    release_1, _ = bench.release_folder("selfcheck-release-1")
    manifest_1 = manifest_of(release_1)
    with_release, _ = bench.release_folder("selfcheck-release-new", files={"updater.exe": theirs})
    without_release, _ = bench.release_folder("selfcheck-release-plain")
    published = {True: bench.publish(with_release, 2, "selfcheck-new"),
                 False: bench.publish(without_release, 2, "selfcheck-plain")}
    marker, marker_data = bench.marker, bench.marker_data
    folders = {brings: bench.installed_folder("selfcheck-%s-client" % ("new" if brings else "plain"), release_1)
               for brings in (True, False)}
    logs = {True: [], False: []}
    starts = {True: [0], False: [0]}

    def prepare(brings):
        folder = folders[brings]

        def prepared():
            clear_folder(folder)
            write_bytes(os.path.join(folder, "updater.exe"), ours)
            bench.client_ini(folder, published[brings]["url"], 1)
            write_bytes(os.path.join(folder, "updater.manifest"), manifest_1)
            replace_file(os.path.join(folder, marker), bytes(len(marker_data)))
            os.sync()
        return prepared

    def check(brings):
        folder = folders[brings]

        def checked():
            lines = run_log(folder)
            for ending in (ANSWERED, SWAPPED, DONE_LINE) if brings else (DONE_LINE,):
                if expect_line(lines, ending):
                    return expect_line(lines, ending)
            if not brings and [line for line in lines if line.endswith(ANSWERED) or line.endswith(SWAPPED)]:
                return "updater.log speaks of a new updater"
            if client_version(folder) != 2:
                return "client.ini holds version %s, not 2" % client_version(folder)
            if not tree_matches(folder, tree) or not holds(os.path.join(folder, marker), marker_data):
                return "the release is not installed whole"
            if not holds(os.path.join(folder, "updater.manifest"), published[brings]["manifest"]):
                return "the installed updater.manifest is not release 2's"
            if not holds(os.path.join(folder, "updater.exe"), theirs if brings else ours):
                return "updater.exe is not %s" % ("the release's" if brings else "this build's")
            left = leftovers(folder)
            if brings and (left != ["updater.exe.old"] or not holds(os.path.join(folder, "updater.exe.old"), ours)):
                return "not this build's updater.exe.old alone was left, but: %s" % (", ".join(left) or "nothing")
            if not brings and left:
                return "%s left behind" % ", ".join(left)
            logs[brings].append(lines)
            return bench.started_application(folder, starts[brings])
        return checked

    sides = {brings: Contender("the release %s updater.exe" % ("with" if brings else "without"),
                               [[wine, os.path.join(folders[brings], "updater.exe")]], prepare(brings),
                               check(brings), cwd=folders[brings]) for brings in (True, False)}
    turn_about([sides[True], sides[False]], bench.update_rounds, bench.note, "the full update with a new updater")

    # Runs with no update due, in each folder as its last update left it.
    asked_from = [0]

    def prepare_quiet(brings):
        def prepared():
            for name in ("updater.log", "server.ini"):
                if os.path.exists(os.path.join(folders[brings], name)):
                    os.remove(os.path.join(folders[brings], name))
            asked_from[0] = bench.request_count()
            os.sync()
        return prepared

    def check_quiet(brings):
        folder = folders[brings]

        def checked():
            problem = expect_line(run_log(folder), NO_UPDATE)
            if problem:
                return problem
            asked = bench.requests_since(asked_from[0])
            if asked != ["/selfcheck-%s/server.ini" % ("new" if brings else "plain")]:
                return "the server was asked for %s, not for server.ini once" % (", ".join(asked) or "nothing")
            if not holds(os.path.join(folder, "updater.exe"), theirs if brings else ours):
                return "updater.exe changed"
            if client_version(folder) != 2 or leftovers(folder):
                return "the program folder changed (version %s, left: %s)" % (
                    client_version(folder), ", ".join(leftovers(folder)) or "nothing")
            return bench.started_application(folder, starts[brings])
        return checked

    quiet = {brings: Contender("no update due, the release %s updater.exe" % ("with" if brings else "without"),
                               [[wine, os.path.join(folders[brings], "updater.exe")]], prepare_quiet(brings),
                               check_quiet(brings), cwd=folders[brings]) for brings in (True, False)}
    turn_about([quiet[True], quiet[False]], bench.rounds * 2, bench.note, "no update due after each")

    # The check alone: the release's updater started with the check's argument, as the running
    # one starts it, from here. Wine hands the low byte of its exit code to Linux.
    bench.note("the new updater's check alone")
    alone = []
    listing = sorted(os.listdir(folders[True]))
    for index in range(bench.rounds * 2 + 1):
        seconds, done = run_timed([wine, os.path.join(folders[True], "updater.exe"), "--updater-self-check"],
                                  cwd=folders[True])
        if done.returncode != SELF_CHECK_PASSED & 0xFF:
            raise Failed("updater.exe --updater-self-check exited %d, not %d" % (done.returncode,
                                                                                SELF_CHECK_PASSED & 0xFF))
        if sorted(os.listdir(folders[True])) != listing:
            raise Failed("updater.exe --updater-self-check changed the program folder")
        if index:
            alone.append(seconds)
    for folder in folders.values():
        shutil.rmtree(folder)

    report = bench.report
    report.heading("A release that brings updater.exe (this build's, %d bytes more) against the same without"
                   " it: the full update (publish.sh's signed package, %.1f MB; %d runs each, turn about)"
                   % (len(theirs) - len(ours), published[True]["bytes"] / 1e6, bench.update_rounds))
    report.times("  updater.exe, whole run: the release brings updater.exe", sides[True])
    report.times("  updater.exe, whole run: it does not", sides[False])
    more = differences(sides[True], sides[False])
    report.figure("  the new updater's cost, run by run", more, remark=goal_note(more, 0.5))
    install = [step_times(logs[brings], "extract: ", "install: done") for brings in (True, False)]
    report.figure("    installation step (log): with updater.exe", install[0])
    report.figure("    installation step (log): without", install[1])
    report.milliseconds("    the installation step's difference, run by run", [a - b for a, b in zip(*install)])
    report.milliseconds("    extraction's end to \"answered its check\" (log)",
                        [log_gap(lines, "extract: ", ANSWERED) for lines in logs[True][1:]],
                        remark="client.ini read, the new updater taken out of Temp, started, answered")
    report.milliseconds("  updater.exe --updater-self-check alone, a process started here (%d runs)" % len(alone),
                        alone)
    report.heading("Runs with no update due after each (%d runs each, turn about)" % (bench.rounds * 2))
    report.times("  updater.exe, whole run: the release brought updater.exe (it runs now)", quiet[True])
    report.times("  updater.exe, whole run: it did not", quiet[False])
    report.ratio("  ratio, run by run", ratios(quiet[True], quiet[False]))
    report.milliseconds("  difference, run by run", differences(quiet[True], quiet[False]))
