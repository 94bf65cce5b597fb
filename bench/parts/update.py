"""A full update of the tree over the installed one (a signed stored zip): the whole updater.exe
run; bench_update.exe, which takes the pass's steps one after another with the performance
counter read between them, for the split; the same steps with the plain copy of before in place
of the installation's transaction, and with the transaction rolled back whole once before it is
done; and BENCH_BASELINE's build. Each run is checked: version 2 in client.ini, no Temp or
package left, the release whole on disk, the application started (updater.exe's runs)."""
import os
import shutil
import statistics
import subprocess

from common.context import windows_path, write_ini
from common.timing import Contender, compare, ratios
from common.tree import tree_matches

SUMMARY = "the full update split by step, the transaction against a plain copy, BENCH_BASELINE"

STEP_NAMES = [("download_ini", "download of server.ini (curl.exe)"),
              ("download_package", "download of the package (curl.exe)"),
              ("check", "check of the signed release (signature, length, SHA-256)"),
              ("extract", "extraction into Temp (7za.exe)"),
              ("delete_package", "deletion of the package"),
              ("wait", "wait for Quenbrook.exe (none running)"),
              ("copy", "copy of Temp over the program folder"),
              ("remove", "removal of Temp"),
              ("settings", "settings files read, version written"),
              ("total", "sum of the steps")]


def run(bench):
    wine, tree = bench.wine, bench.tree
    package = bench.full_package()
    full = bench.program_folder("full", extra=("bench_update.exe",))
    subprocess.run(["cp", "-r", bench.tree_root + "/.", full], check=True)  # the installed release
    starts = [0]
    split_file = bench.path("split.txt")

    def reset():
        write_ini(os.path.join(full, "client.ini"),
                  "[air]\nurl=%s/newer/server.ini\n[upgrade]\nver=1\n%s\n" % (bench.base, bench.pubkey_line))
        shutil.rmtree(os.path.join(full, "Temp"), ignore_errors=True)
        for leftover in (os.path.join(full, "updater.download.zip"), os.path.join(full, "release-2.zip"),
                         os.path.join(full, "server.ini"), split_file):
            if os.path.exists(leftover):
                os.remove(leftover)
        os.sync()

    def installed():
        with open(os.path.join(full, "client.ini"), "rb") as ini:
            if b"ver=2" not in ini.read():
                return "client.ini does not hold the new version"
        if os.path.exists(os.path.join(full, "Temp")) or os.path.exists(os.path.join(full, "updater.download.zip")):
            return "Temp or the package was left behind"
        if not tree_matches(full, tree):
            return "the release is not installed whole"
        return None

    def updater_installed():
        return installed() or bench.started_application(full, starts)

    def split_reader(into):
        def read():
            problem = installed()
            if problem:
                return problem
            steps = {}
            with open(split_file) as lines:
                for line in lines:
                    name, value = line.split()
                    steps[name] = steps.get(name, 0.0) + float(value) / 1000.0
            into.append(steps)
            return None
        return read

    splits, copy_splits, rollback_splits = [], [], []

    def split_side(label, into, *mode):
        return Contender(label, [[wine, os.path.join(full, "bench_update.exe"), windows_path(split_file)]
                                 + list(mode)], reset, split_reader(into), cwd=full)

    ours = Contender("updater.exe", [[wine, os.path.join(full, "updater.exe")]], reset, updater_installed,
                     cwd=full)
    split = split_side("bench_update.exe", splits)
    # The same steps with the plain copy of before in place of the installation's transaction,
    # and with the transaction rolled back once before it is done.
    plain_copy = split_side("bench_update.exe copy", copy_splits, "copy")
    rollback = split_side("bench_update.exe rollback", rollback_splits, "rollback")
    sides = [ours, split, plain_copy, rollback]
    if bench.baseline:
        baseline = Contender("updater.exe of the baseline build", [[wine, os.path.join(full, "updater-baseline.exe")]],
                             reset, updater_installed, cwd=full)
        sides.append(baseline)
    bench.note("full update")
    compare(sides, bench.update_rounds, bench.note)

    report = bench.report
    report.heading("Full update of the release over the installed one (package %.1f MB, stored zip; %d runs)"
                   % (package["bytes"] / 1e6, bench.update_rounds))
    report.times("  updater.exe, whole run", ours)
    report.times("  bench_update.exe, whole run", split)
    if bench.baseline:
        report.times("  updater.exe of the baseline build, whole run", baseline)
        report.ratio("  ratio updater / baseline build", ratios(ours, baseline))
    measured = splits[1:]  # the warm-up round's split is left out like its time
    for step, label in STEP_NAMES:
        values = [s.get(step, 0.0) + (s.get("version", 0.0) if step == "settings" else 0.0) for s in measured]
        report.figure("    " + label, values, digits=3 if statistics.median(values) < 0.1 else 2)
    report.ratio("    check / sum of the steps", [s.get("check", 0.0) / s["total"] for s in measured])
    # The installation's step as a transaction against the plain copy, run by run, and the time
    # a rollback of the whole tree takes.
    transaction = [s["copy"] for s in measured]
    plain = [s["copy"] for s in copy_splits[1:]]
    report.figure("  installation step: transaction (moves, backup kept)", transaction)
    report.figure("  installation step: plain copy over the folder", plain)
    report.ratio("  ratio transaction / plain copy", [a / b for a, b in zip(transaction, plain)])
    # The transaction leaves Temp holding only folders, the copy leaves it whole: with the
    # removal of Temp that follows, the two compare as the run pays for them.
    with_removal = [s["copy"] + s["remove"] for s in measured]
    plain_with_removal = [s["copy"] + s["remove"] for s in copy_splits[1:]]
    report.figure("  installation and removal of Temp: transaction", with_removal)
    report.figure("  installation and removal of Temp: plain copy", plain_with_removal)
    report.ratio("  ratio transaction / plain copy, with the removal",
                 [a / b for a, b in zip(with_removal, plain_with_removal)])
    report.figure("  rollback of the whole installation", [s["rollback"] for s in rollback_splits[1:]])
