"""What a run left in its program folder: updater.log's lines and their millisecond stamps,
client.ini's version, the updater's leftovers, and the application's log of its starts."""
import os
import re
import shutil
import subprocess
import time
from datetime import datetime

from common.timing import DEVNULL, Failed

DONE_LINE = "install: done, version 2 recorded, from the full package"

# The steps of an update as its log's lines bound them.
UPDATE_STEPS = (
    ("download of server.ini and the package", "run: ", "package: "),
    ("check of the signed release (signature, length, SHA-256)", "package: ", "signature: "),
    ("extraction into Temp (7za.exe)", "signature: ", "extract: "),
    ("installation (wait, plan, journal, moves, removals, Temp and backup removed, version)",
     "extract: ", "install: done"))


def run_log(folder):
    try:
        with open(os.path.join(folder, "updater.log"), encoding="latin-1") as log:
            return log.read().splitlines()
    except OSError:
        return []


def said_instead(lines):
    """The log's last word on what a run did, for a run that did not do what it should."""
    said = [line for line in lines if any(word in line for word in (
        " install: ", " dropped: ", " versions: ", " rollout", " probation: ", " remove: ",
        " recover: ", " check: ", " application: "))] or lines[-1:] or ["nothing"]
    return said[-1]


def expect_line(lines, ending):
    """None when a line of the log ends in `ending`, otherwise what the log said instead."""
    if any(line.endswith(ending) for line in lines):
        return None
    return "updater.log does not say \"%s\" but: %s" % (ending, said_instead(lines))


def log_time(line):
    # The log's lines begin "YYYY-MM-DD hh:mm:ss.mmm", the local time.
    return datetime.strptime(line[:23], "%Y-%m-%d %H:%M:%S.%f").timestamp()


def log_gap(lines, first, second):
    """Seconds from the log's first line holding `first` to the next one holding `second`."""
    begin = next((index for index, line in enumerate(lines) if first in line), None)
    if begin is None:
        raise Failed("updater.log has no line with \"%s\"" % first)
    end = next((line for line in lines[begin:] if second in line), None)
    if end is None:
        raise Failed("updater.log has no line with \"%s\" after \"%s\"" % (second, first))
    return log_time(end) - log_time(lines[begin])


def step_times(logs, first, second):
    """The step's seconds in each timed run's log (the warm-up's left out), or None when a log
    lacks one of its lines (another build's log may word them otherwise)."""
    try:
        return [log_gap(lines, first, second) for lines in logs[1:]]
    except Failed:
        return None


def client_version(folder):
    try:
        with open(os.path.join(folder, "client.ini"), "rb") as ini:
            found = re.search(rb"^ver=(\d+)", ini.read(), re.M)
    except OSError:
        return None
    return int(found.group(1)) if found else None


def is_leftover(name):
    """A file or folder that an updater's run makes and removes again before it ends."""
    return (name == "Temp" or name.startswith("updater.backup")
            or name.startswith("updater.download") or name.startswith("updater.exe.")
            or (name.startswith("release-") and name.endswith(".zip")))


def leftovers(folder):
    return [name for name in os.listdir(folder) if is_leftover(name)]


def remove(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)


def clear_folder(folder, also=()):
    """What an earlier run left or wrote, gone: its log, server.ini, the failed versions, the
    installed manifest (each run's own is written after), and the names `also`."""
    for name in os.listdir(folder):
        if is_leftover(name) or name in ("server.ini", "updater.log", "updater.failed",
                                         "updater.manifest", "updater.files") or name in also:
            remove(os.path.join(folder, name))


def start_lines(path):
    """The start lines an application (tests/programs/tallowmere.cpp) has logged in `path`."""
    try:
        with open(path, "rb") as log:
            return log.read().count(b"started")
    except OSError:
        return 0


def run_watching(argv, cwd, logs, enough, seconds=300, settle=10):
    """Runs argv, looking at the application logs `logs` every 2 ms: the start lines that
    appear, each as (wall clock, path) in the order seen, until the process has ended and
    `enough(marks)` holds (or `settle` seconds more have passed). The run's time, its start on
    the wall clock, the marks, its exit status."""
    before = {path: start_lines(path) for path in logs}
    sizes = {path: -1 for path in logs}
    marks = []
    began = time.perf_counter()
    wall = time.time() - began  # the wall clock of a perf_counter() reading, less it
    process = subprocess.Popen(argv, cwd=cwd, stdin=DEVNULL, stdout=DEVNULL, stderr=DEVNULL)
    ended = None
    while True:
        now = time.perf_counter()
        for path in logs:
            try:
                grown = os.path.getsize(path)
            except OSError:
                grown = -1
            if grown != sizes[path]:
                sizes[path] = grown
                seen = sum(1 for _, where in marks if where == path)
                for _ in range(start_lines(path) - before[path] - seen):
                    marks.append((now + wall, path))
        if ended is None and process.poll() is not None:
            ended = now
        if ended is not None and (enough(marks) or now - ended > settle):
            break
        if now - began > seconds:
            process.kill()
            process.wait()
            raise Failed("%s still ran after %d s" % (os.path.basename(argv[-1]), seconds))
        time.sleep(0.002)
    return ended - began, began + wall, marks, process.returncode
