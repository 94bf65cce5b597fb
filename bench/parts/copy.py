"""The installation's copy of the tree (CopyFolder, in bench_copy.exe) into a new folder each
run, against xcopy /E /Y /I (and robocopy, when Wine's is more than a stub) under Wine and
cp -r; then the same with an empty folder, what a Windows program's start costs alone. Each
run's copy is checked whole."""
import os
import shutil
import subprocess

from common.context import windows_path
from common.timing import DEVNULL, Contender, compare, ratios
from common.tree import tree_matches

SUMMARY = "CopyFolder of the tree into a new folder against xcopy, robocopy and cp -r"


def fresh(path):
    # Everything written so far is flushed, so that no run pays for writing back what an
    # earlier one wrote.
    def prepare():
        shutil.rmtree(path, ignore_errors=True)
        os.sync()
    return prepare


def run(bench):
    tree, wine = bench.tree, bench.wine
    target = bench.path("target")
    src_w, dst_w = windows_path(bench.tree_root), windows_path(target)

    def copied():
        return None if tree_matches(target, tree) else "the copy is not complete"

    ours = Contender("CopyFolder", [[wine, bench.exe("bench_copy.exe"), src_w, dst_w]],
                     fresh(target), copied)
    xcopy = Contender("xcopy", [[wine, "xcopy", src_w, dst_w, "/E", "/Y", "/I"]], fresh(target), copied)
    cp = Contender("cp -r", [["cp", "-r", bench.tree_root, target]], fresh(target), copied)

    # Wine's robocopy may be a stub that copies nothing: tried on a small tree first.
    probe_src, probe_dst = bench.path("probe-src"), bench.path("probe-dst")
    os.makedirs(os.path.join(probe_src, "sub"))
    with open(os.path.join(probe_src, "sub", "f.txt"), "w") as out:
        out.write("probe")
    probe = subprocess.run([wine, "robocopy", windows_path(probe_src), windows_path(probe_dst), "/E"],
                           stdin=DEVNULL, stdout=DEVNULL, stderr=DEVNULL)
    robocopy = None
    if probe.returncode < 8 and os.path.isfile(os.path.join(probe_dst, "sub", "f.txt")):
        robocopy = Contender("robocopy", [[wine, "robocopy", src_w, dst_w, "/E"]], fresh(target), copied)
    contenders = [ours, xcopy] + ([robocopy] if robocopy else []) + [cp]
    bench.note("installation copy: %s" % ", ".join(c.label for c in contenders))
    compare(contenders, bench.rounds, bench.note)
    shutil.rmtree(target, ignore_errors=True)

    # The same with nothing to copy: what starting a Windows program under Wine costs alone.
    empty = bench.path("empty")
    os.makedirs(empty)
    empty_w = windows_path(empty)

    start_ours = Contender("CopyFolder, empty", [[wine, bench.exe("bench_copy.exe"), empty_w, dst_w]],
                           fresh(target))
    start_xcopy = Contender("xcopy, empty", [[wine, "xcopy", empty_w, dst_w, "/E", "/Y", "/I"]],
                            fresh(target))
    bench.note("start-up alone: an empty folder")
    compare([start_ours, start_xcopy], bench.rounds, bench.note)
    shutil.rmtree(target, ignore_errors=True)

    report = bench.report
    report.heading("Installation copy (into a new folder each run; %d runs)" % bench.rounds)
    report.times("  CopyFolder: bench_copy.exe under Wine", ours)
    report.times("  xcopy /E /Y /I under Wine", xcopy)
    if robocopy:
        report.times("  robocopy /E under Wine", robocopy)
    else:
        report.value("  robocopy /E under Wine", "n/a", "",
                     "Wine's robocopy is a stub (exit %d, copies nothing)" % probe.returncode)
    report.times("  cp -r (native)", cp)
    report.times("  CopyFolder of an empty folder (Wine start-up)", start_ours)
    report.times("  xcopy of an empty folder (Wine start-up)", start_xcopy)
    report.ratio("  ratio CopyFolder / xcopy", ratios(ours, xcopy))
    if robocopy:
        report.ratio("  ratio CopyFolder / robocopy", ratios(ours, robocopy))
    report.ratio("  ratio CopyFolder / cp -r", ratios(ours, cp))
