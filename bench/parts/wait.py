"""The wait for a program's end: bench_wait.exe starts Quenbrook.exe sleep N (N from 0.3 to
2.3 s), finds it with FindProcessId and waits for it with WaitForProcessExit, as the
installation does, and reports how long after the child's end (GetProcessTimes, on the same
clock) the wait returned. bench_wait.exe itself checks that it found the child it started and
that the child had ended when the wait returned; it exits non-zero otherwise."""
import subprocess

from common.context import windows_path
from common.timing import DEVNULL, Failed

SUMMARY = "how soon WaitForProcessExit returns after the program's end"


def run(bench):
    latencies = []
    sleeps = [300, 1300, 800, 2300, 1800, 550, 1050, 1550]
    runs = max(bench.rounds, 5)
    bench.note("wait latency")
    for index in range(runs + 1):
        done = subprocess.run([bench.wine, bench.exe("bench_wait.exe"), windows_path(bench.exe("Quenbrook.exe")),
                               str(sleeps[index % len(sleeps)])],
                              stdin=DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if done.returncode != 0:
            raise Failed("bench_wait exited %d: %s" % (done.returncode, done.stderr.strip()))
        words = done.stdout.split()
        if len(words) != 4 or words[0] != "latency_ms":
            raise Failed("bench_wait printed %r" % done.stdout)
        if index > 0:
            latencies.append(float(words[1]) / 1000.0)
    bench.report.heading("Wait for Quenbrook.exe (sleep 0.3-2.3 s; %d waits)" % runs)
    bench.report.milliseconds("  WaitForProcessExit returns after the end", latencies, digits=1)
