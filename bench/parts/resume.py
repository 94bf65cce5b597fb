"""A download cut and resumed. The full update's signed package is announced by a server of its
own that takes range requests and counts the body bytes it sends. Run 1 has the package's answer
cut at 60% of its length: updater.exe ends at version 1 with the part kept under the package's
digest. Run 2 is served whole: updater.exe asks for the rest with a range request and installs.
Each pair in a program folder holding release 1 anew (one file zeroed, so that the release found
afterwards is the one installed); a plain full update, from a folder of its own with no part
kept, runs beside it for the time. Checked: the server's answers (one from byte 0 cut where
asked, then one range from the part's end), the part kept and its size, the log's "resumed
from" line, the installation whole, the application started after each run."""
import os
import shutil
import statistics
import subprocess

from common.context import write_ini
from common.logs import DONE_LINE, client_version, run_log, said_instead
from common.server import RangeHandler, start_server
from common.timing import Failed, run_timed
from common.tree import holds, replace_file, sha256_of, tree_matches

SUMMARY = "a download cut at 60% and continued by the next run: bytes sent, time"


def run(bench):
    tree, wine = bench.tree, bench.wine
    package = bench.full_package()
    package_bytes = package["bytes"]
    resume_server, resume_base = start_server(bench.site, RangeHandler)
    write_ini(os.path.join(bench.site_folder("resume"), "server.ini"),
              "[upgrade]\nver=2\nurl=%s/newer/release-2.zip\n%s\n" % (resume_base, package["signed"]))
    package_url = "/newer/release-2.zip"
    partial_name = "updater.download.partial-" + sha256_of(package["package"])
    cut_at = package_bytes * 6 // 10
    marker, marker_data = bench.marker, bench.marker_data

    def lay_folder(name):
        folder = bench.path(name)
        shutil.rmtree(folder, ignore_errors=True)
        bench.program_folder(name)
        subprocess.run(["cp", "-r", bench.tree_root + "/.", folder], check=True)  # release 1 installed
        replace_file(os.path.join(folder, marker), bytes(len(marker_data)))
        write_ini(os.path.join(folder, "client.ini"), "[air]\nurl=%s/resume/server.ini\n[upgrade]\n"
                  "ver=1\nlog=1\n%s\n" % (resume_base, bench.pubkey_line))
        os.sync()
        return folder

    def run_updater(label, folder):
        """One timed updater.exe run: its time and the answers to the package it got, as
        (first byte, body bytes sent, status)."""
        asked_from = len(RangeHandler.answers)
        seconds, done = run_timed([wine, os.path.join(folder, "updater.exe")], cwd=folder)
        RangeHandler.settle()
        if done.returncode != 0:
            raise Failed("%s: updater.exe exited %d" % (label, done.returncode))
        answers = [answer[1:] for answer in RangeHandler.answers[asked_from:] if answer[0] == package_url]
        return seconds, answers

    def installed_problem(folder, starts_before):
        log_lines = run_log(folder)
        if not any(line.endswith(DONE_LINE) for line in log_lines):
            return "updater.log does not say \"%s\" but: %s" % (DONE_LINE, said_instead(log_lines))
        if client_version(folder) != 2:
            return "client.ini does not hold version 2"
        for leftover in ("Temp", "updater.download.zip", "updater.backup", partial_name):
            if os.path.lexists(os.path.join(folder, leftover)):
                return "%s was left behind" % leftover
        if not tree_matches(folder, tree) or not holds(os.path.join(folder, marker), marker_data):
            return "the release is not installed whole"
        return bench.started_application(folder, starts_before)

    rounds = []  # per round: run 1's and run 2's bytes and times, the plain update's time
    for index in range(bench.update_rounds):
        bench.note("resumed download: round %d of %d" % (index + 1, bench.update_rounds))
        folder = lay_folder("resume-client")
        starts = [0]
        partial = os.path.join(folder, partial_name)

        # Run 1: the package's answer cut at 60% of it.
        RangeHandler.cuts[package_url] = cut_at
        cut_seconds, answers = run_updater("the cut run", folder)
        RangeHandler.cuts.pop(package_url, None)
        if len(answers) != 1 or answers[0][0] != 0 or answers[0][1] != cut_at:
            raise Failed("the cut run: the server's answers to the package were %s (first byte,"
                         " bytes sent, status), not one from byte 0 cut at %d bytes" % (answers, cut_at))
        sent_1 = answers[0][1]
        if client_version(folder) != 1:
            raise Failed("the cut run: client.ini holds version %s, not 1" % client_version(folder))
        if not os.path.isfile(partial):
            raise Failed("the cut run: no %s was kept (updater.log: %s)"
                         % (partial_name, (run_log(folder) or ["nothing"])[-1]))
        kept = os.path.getsize(partial)
        if kept != sent_1:
            raise Failed("the cut run: %s holds %d bytes, the server sent %d" % (partial_name, kept, sent_1))
        problem = bench.started_application(folder, starts)
        if problem:
            raise Failed("the cut run: %s" % problem)

        # Run 2: served whole, ranges answered.
        resumed_seconds, answers = run_updater("the resumed run", folder)
        if len(answers) != 1 or answers[0][0] != kept or answers[0][2] != 206:
            raise Failed("the resumed run: the server's answers to the package were %s (first"
                         " byte, bytes sent, status), not one range from byte %d" % (answers, kept))
        sent_2 = answers[0][1]
        resumed_line = "resumed from %d bytes: curl.exe exit code 0" % kept
        if not any(resumed_line in line for line in run_log(folder)):
            raise Failed("the resumed run: updater.log does not say \"%s\"" % resumed_line)
        problem = installed_problem(folder, starts)
        if problem:
            raise Failed("the resumed run: %s" % problem)
        shutil.rmtree(folder)

        # A plain full update, no part kept.
        plain = lay_folder("resume-plain")
        plain_starts = [0]
        plain_seconds, answers = run_updater("the plain full update", plain)
        if len(answers) != 1 or answers[0][:2] != (0, package_bytes):
            raise Failed("the plain full update: the server's answers to the package were %s"
                         " (first byte, bytes sent, status), not one of the whole package" % answers)
        problem = installed_problem(plain, plain_starts)
        if problem:
            raise Failed("the plain full update: %s" % problem)
        shutil.rmtree(plain)
        rounds.append({"kept": kept, "sent_1": sent_1, "sent_2": sent_2,
                       "cut": cut_seconds, "resumed": resumed_seconds, "plain": plain_seconds})
    resume_server.shutdown()

    report = bench.report
    report.heading("Download cut at 60%% and resumed (the full update's signed package, %.1f MB;"
                   " %d runs of the pair, no warm-up)" % (package_bytes / 1e6, bench.update_rounds))

    def byte_row(label, values, remark=""):
        low, high = min(values), max(values)
        report.value(label, "%d B" % statistics.median(values),
                     "same each run" if low == high else "%d-%d" % (low, high), remark)

    sent_all = [r["sent_1"] + r["sent_2"] for r in rounds]
    report.value("  package length", "%d B" % package_bytes)
    byte_row("  bytes sent, run 1 (cut)", [r["sent_1"] for r in rounds], "part kept: %d B" % rounds[0]["kept"])
    byte_row("  bytes sent, run 2 (resumed)", [r["sent_2"] for r in rounds])
    byte_row("  bytes sent, both runs", sent_all)
    report.figure("  both runs / package length", [b / package_bytes for b in sent_all], unit="%", scale=100,
                  digits=2, remark="a download started over each run: about 160 %")
    byte_row("  excess over the package length", [b - package_bytes for b in sent_all],
             "goal: at most 1 MiB (%d B)" % (1 << 20))
    report.figure("  updater.exe, whole run: run 1 (cut)", [r["cut"] for r in rounds])
    report.figure("  updater.exe, whole run: run 2 (resumed)", [r["resumed"] for r in rounds])
    report.figure("  updater.exe, whole run: a plain full update", [r["plain"] for r in rounds])
    report.figure("  run 2 / plain full update, time", [r["resumed"] / r["plain"] for r in rounds], unit="%",
                  scale=100, digits=1)
    for number, r in enumerate(rounds, 1):
        report.value("  pair %d: bytes sent %d + %d = %d B" % (number, r["sent_1"], r["sent_2"],
                                                              r["sent_1"] + r["sent_2"]),
                     "%.2f s" % r["resumed"], "", "run 2; run 1 %.2f s, plain full update %.2f s"
                     % (r["cut"], r["plain"]))
