"""The removal of the tree (DeleteFolder, in bench_delete.exe), each run of a fresh native copy,
against cmd /c rmdir /s /q under Wine and rm -rf. Each run's folder is checked gone."""
import os
import shutil
import subprocess

from common.context import windows_path
from common.timing import Contender, compare, ratios

SUMMARY = "DeleteFolder of the tree against rmdir /s /q and rm -rf"


def run(bench):
    wine = bench.wine
    bench.tree  # noqa: B018 -- written first
    doomed = bench.path("doomed")

    def lay_copy():
        shutil.rmtree(doomed, ignore_errors=True)
        os.sync()
        subprocess.run(["cp", "-r", bench.tree_root, doomed], check=True)

    def gone():
        return "the folder is still there" if os.path.lexists(doomed) else None

    ours = Contender("DeleteFolder", [[wine, bench.exe("bench_delete.exe"), windows_path(doomed)]],
                     lay_copy, gone)
    rmdir = Contender("rmdir", [[wine, "cmd", "/c", "rmdir", "/s", "/q", windows_path(doomed)]],
                      lay_copy, gone)
    rm = Contender("rm -rf", [["rm", "-rf", doomed]], lay_copy, gone)
    bench.note("removal: DeleteFolder, rmdir /s /q, rm -rf")
    compare([ours, rmdir, rm], bench.rounds, bench.note)

    report = bench.report
    report.heading("Removal (%d runs)" % bench.rounds)
    report.times("  DeleteFolder: bench_delete.exe under Wine", ours)
    report.times("  cmd /c rmdir /s /q under Wine", rmdir)
    report.times("  rm -rf (native)", rm)
    report.ratio("  ratio DeleteFolder / rmdir", ratios(ours, rmdir))
    report.ratio("  ratio DeleteFolder / rm -rf", ratios(ours, rm))
