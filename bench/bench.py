#!/usr/bin/env python3
"""The updater's benchmark, run by scripts/bench.sh, which builds the programs and starts a
warm wineserver first. Each part (bench/parts/<part>.py) times what it says in its own
docstring and checks every run for what it claims to time: a run that did not do it stops the
benchmark with the reason, exit status 1. Nothing here asserts a duration.

Every figure is a whole process started from here and timed from its start to its end with a
monotonic clock (or, where a part says so, to a line that a program logs), the Windows programs
each as `wine PROGRAM ...` under the same warm wineserver. The sides of one comparison run in
turn after one warm-up round, and each ratio or difference is taken round by round, so that a
machine whose speed drifts moves both sides of it. Every figure is the median of the rounds,
with the smallest and largest beside it.
"""
import argparse
import os
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree

import parts  # noqa: E402
from common.context import Bench  # noqa: E402
from common.report import machine_lines, now  # noqa: E402
from common.timing import Failed  # noqa: E402


def display_range(text):
    low, _, high = text.partition("-")
    if not low.isdigit() or not (high or low).isdigit() or int(high or low) < int(low):
        raise argparse.ArgumentTypeError("not a display number or range N-M: %s" % text)
    return list(range(int(low), int(high or low) + 1))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", action="store_true", help="print the parts, one a line, and stop")
    parser.add_argument("--bin", help="the build's bin folder")
    parser.add_argument("--tools", help="folder with curl.exe and 7za.exe")
    parser.add_argument("--work", help="scratch folder, emptied first")
    parser.add_argument("--runs", type=int, default=5, help="timed runs per figure of the short parts")
    parser.add_argument("--update-runs", type=int, default=3, help="timed runs per figure of the parts"
                        " that install a release or wait out a bound")
    parser.add_argument("--files", type=int, default=4000, help="files of the release tree")
    parser.add_argument("--folders", type=int, help="folders of the release tree (3 for every 40 files"
                        " by default: 300 for 4000)")
    parser.add_argument("--seed", type=int, default=20261214)
    parser.add_argument("--only", help="the parts to run, comma-separated; all of them by default")
    parser.add_argument("--baseline", help="an updater.exe of another build (an earlier commit's), timed"
                        " side by side with this build's in pass, update and journal")
    parser.add_argument("--displays", type=display_range, help="the X display numbers the progress part's"
                        " Xvfb may take (N-M); one that Xvfb finds free by default")
    parser.add_argument("--command", default=" ".join(sys.argv), help="the command to name in the report")
    args = parser.parse_args()
    if args.list:
        for name in parts.PARTS:
            print("  %-13s %s" % (name, parts.load(name).SUMMARY))
        return
    for needed in ("bin", "tools", "work"):
        if getattr(args, needed) is None:
            parser.error("--%s is needed" % needed)
    if args.files < 10 or args.runs < 1 or args.update_runs < 1:
        parser.error("--files takes 10 or more, --runs and --update-runs 1 or more")
    if args.folders is None:
        args.folders = max(1, args.files * 3 // 40)
    chosen = parts.PARTS if args.only is None else [part.strip() for part in args.only.split(",")]
    unknown = [part for part in chosen if part not in parts.PARTS]
    if unknown or not chosen:
        parser.error("--only takes parts of %s, not %s" % (", ".join(parts.PARTS), args.only))
    chosen = [part for part in parts.PARTS if part in chosen]  # in their order

    when = now()
    load_before = os.getloadavg()
    bench = Bench(args)
    try:
        for name in chosen:
            part = parts.load(name)
            load_start, first_row = os.getloadavg()[0], len(bench.report.rows)
            started = now()
            bench.note("part %s" % name)
            try:
                part.run(bench)
            except Failed as failure:
                raise Failed("%s: %s" % (name, failure)) from None
            seconds = (now() - started).total_seconds()
            # The part's load, right below its first heading.
            heading = next((index for index in range(first_row, len(bench.report.rows))
                            if len(bench.report.rows[index]) == 1), first_row - 1)
            bench.report.rows.insert(heading + 1, (
                "  load average (1 minute) at the part's start / end", "%.2f / %.2f" % (load_start, os.getloadavg()[0]),
                "", "part %s, %s UTC, %.0f s" % (name, started.strftime("%H:%M"), seconds)))
    finally:
        bench.close()
    header = machine_lines(bench.wine, load_before, os.getloadavg(), args.command, when)
    if bench._tree is not None:
        tree = bench.tree
        header.append("Release tree: %d files in %d folders, %.1f MB (files of %d B to %.1f MB), seed %d"
                      % (tree["files"], tree["folders"], tree["bytes"] / 1e6, tree["smallest"],
                         tree["largest"] / 1e6, args.seed))
    header.append("Each figure: the median of its runs (min-max) after a warm-up run unless a heading says"
                  " otherwise, whole processes under one warm wineserver; ratios and differences taken run"
                  " by run; --runs %d, --update-runs %d" % (args.runs, args.update_runs))
    bench.report.print(header)
    bench.note("done")


if __name__ == "__main__":
    try:
        main()
    except Failed as failure:
        print("bench: %s" % failure, file=sys.stderr)
        sys.exit(1)
