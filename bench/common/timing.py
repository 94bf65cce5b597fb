"""Whole processes timed from their start to their end with a monotonic clock, and the sides of
a comparison run in turn after a warm-up round, so that a machine whose speed drifts moves
every side of it. Every figure is the median of the rounds, with the smallest and largest."""
import statistics
import subprocess
import time

DEVNULL = subprocess.DEVNULL


class Failed(Exception):
    """A part that did not do what it claims to time: the benchmark stops with its reason."""


def run_timed(argv, cwd=None, stdout=DEVNULL):
    start = time.perf_counter()
    done = subprocess.run(argv, cwd=cwd, stdin=DEVNULL, stdout=stdout, stderr=DEVNULL)
    elapsed = time.perf_counter() - start
    return elapsed, done


class Contender:
    """One side of a comparison: commands run one after another and timed together, with an
    untimed preparation before and a check after, which returns what went wrong (or None)."""

    def __init__(self, label, commands, prepare=None, check=None, cwd=None):
        self.label = label
        self.commands = commands
        self.prepare = prepare
        self.check = check
        self.cwd = cwd
        self.times = []

    def run(self, record):
        if self.prepare:
            self.prepare()
        elapsed = 0.0
        for argv in self.commands:
            seconds, done = run_timed(argv, cwd=self.cwd)
            if done.returncode != 0:
                raise Failed("%s: %s exited %d" % (self.label, " ".join(argv), done.returncode))
            elapsed += seconds
        if self.check:
            problem = self.check()
            if problem:
                raise Failed("%s: %s" % (self.label, problem))
        if record:
            self.times.append(elapsed)


def compare(contenders, rounds, note, title=None):
    """A warm-up round, then `rounds` rounds, each side in the same order every round."""
    for index in range(rounds + 1):
        note("%sround %d of %d%s" % (title + ": " if title else "", index, rounds,
                                     " (warm-up)" if index == 0 else ""))
        for contender in contenders:
            contender.run(record=index > 0)


def turn_about(sides, rounds, note, title):
    """A warm-up round, then `rounds` rounds, the side that goes first changed each round."""
    for index in range(rounds + 1):
        note("%s: round %d of %d%s" % (title, index, rounds, " (warm-up)" if index == 0 else ""))
        for side in (sides if index % 2 else sides[::-1]):
            side.run(record=index > 0)


def spread(values, unit="s", scale=1.0, digits=2):
    """The median and "min-max" of `values`, as texts."""
    if not values:  # a step whose lines a log lacked
        return ("n/a", "")
    values = [v * scale for v in values]
    fmt = "%%.%df" % digits
    median = fmt % statistics.median(values)
    return (median + (" " + unit if unit else ""),
            (fmt % min(values)) + "-" + (fmt % max(values)))


def ratios(a, b):
    """Round by round: a's time over b's."""
    return [x / y for x, y in zip(a.times, b.times)]


def differences(a, b):
    """Round by round: a's time less b's."""
    return [x - y for x, y in zip(a.times, b.times)]
