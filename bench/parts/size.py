"""The size of updater.exe as shipped: the build strips it and keeps its symbols in
updater.exe.debug beside it. Checked: the program holds no symbol table and names its symbol
file (.gnu_debuglink)."""
import os
import subprocess

from common.timing import DEVNULL, Failed

SUMMARY = "the size of updater.exe as shipped and of its symbol file"


def run(bench):
    program = bench.exe("updater.exe")
    symbols = program + ".debug"
    if not os.path.isfile(symbols):
        raise Failed("no %s beside %s" % (os.path.basename(symbols), program))
    headers = subprocess.run(["x86_64-w64-mingw32-objdump", "-h", "-f", program], stdin=DEVNULL,
                             stdout=subprocess.PIPE, stderr=DEVNULL, text=True)
    if headers.returncode != 0:
        raise Failed("x86_64-w64-mingw32-objdump -h %s exited %d" % (program, headers.returncode))
    if ".gnu_debuglink" not in headers.stdout or ".debug_info" in headers.stdout:
        raise Failed("%s is not stripped with a link to its symbol file" % program)
    bench.report.heading("Size of updater.exe")
    bench.report.value("  shipped (stripped)", "%d B" % os.path.getsize(program))
    bench.report.value("  its symbol file, updater.exe.debug", "%d B" % os.path.getsize(symbols))
