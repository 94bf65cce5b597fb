"""The table the benchmark prints: a heading per part, one row per figure (the median of the
rounds and their smallest and largest), and a header that says when, where, under what load
and by what command the figures were made."""
import os
import platform
import subprocess
from datetime import datetime, timezone

from common.timing import DEVNULL, spread


class Report:
    def __init__(self):
        self.rows = []  # (label, median, min-max, remark); a label alone is a heading

    def heading(self, text):
        self.rows.append((text,))

    def value(self, label, median, low_high="", remark=""):
        self.rows.append((label, median, low_high, remark))

    def figure(self, label, values, unit="s", scale=1.0, digits=2, remark=""):
        self.rows.append((label,) + spread(values, unit=unit, scale=scale, digits=digits) + (remark,))

    def times(self, label, contender, remark=""):
        self.figure(label, contender.times, remark=remark)

    def ratio(self, label, values, remark=""):
        self.figure(label, values, unit="", remark=remark)

    def milliseconds(self, label, values, digits=0, remark=""):
        self.figure(label, values, unit="ms", scale=1000, digits=digits, remark=remark)

    def print(self, header):
        print()
        for line in header:
            print(line)
        print()
        width = max([len(r[0]) for r in self.rows if len(r) > 1] + [10]) + 2
        print("%-*s %12s  %-15s %s" % (width, "", "median", "min-max", ""))
        for r in self.rows:
            if len(r) == 1:
                print(r[0])
            else:
                print(("%-*s %12s  %-15s %s" % (width, r[0], r[1], r[2], r[3])).rstrip())


def goal_note(values, most, unit="s", scale=1.0):
    """"goal: at most X; met in N of M runs" for figures whose goal is an upper bound."""
    met = sum(1 for value in values if value * scale <= most)
    return "goal: at most %g %s; met in %d of %d runs" % (most, unit, met, len(values))


def machine_lines(wine, load_before, load_after, command, when):
    cpu = "unknown processor"
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    wine_version = subprocess.run([wine, "--version"], stdout=subprocess.PIPE, stderr=DEVNULL,
                                  text=True).stdout.strip()
    return [
        "Updater benchmark, %s" % when.astimezone(timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
        "Machine: %s, %d cores, %s, %s; load average %.2f %.2f %.2f before, %.2f %.2f %.2f after"
        % ((cpu, os.cpu_count(), platform.system() + " " + platform.release(), wine_version)
           + tuple(load_before) + tuple(load_after)),
        "Command: %s" % command,
    ]


def now():
    return datetime.now(timezone.utc)
