#!/usr/bin/env bash
# How a release is doing, from the update server's access logs: the opt-in reports that the
# updaters send after each run that tried an update (server.ini's [upgrade] report=), and the
# user agent of every updater's request. See docs/reports.md.
#   status.sh [--json] [--app NAME] ACCESS_LOG...
# ACCESS_LOG: web server logs in the combined format (nginx's "combined", Apache's
# "%h %l %u %t \"%r\" %>s %b \"%{Referer}i\" \"%{User-agent}i\""), gzip-compressed or not,
# in any order ("-" reads standard input). Prints, per application and version: the machines
# on it and their share, the machines that checked and found that release due, and how each
# stands with it by its last report (installed, put back, dropped and failed by reason, held by
# the rollout); for the newest release its put-back rate; and, by installed version, the checks
# (requests for a .ini file with the user agent updater/N (version V), reports on or not).
# --json prints the same as one JSON object. --app NAME keeps only that application ([run]
# app=). Reads only the report requests and the user agents; needs bash and python3.
set -euo pipefail
# --help (or -h): prints this text, and does nothing else.
for arg in "$@"; do
  case $arg in -h | --help) sed -n '2,/^set -e/{/^#/{s/^# \{0,1\}//;p}}' "$0"; exit 0 ;; esac
done

read -r -d '' program <<'PYTHON' || true
import calendar
import gzip
import io
import json
import re
import signal
import sys
import urllib.parse

# A reader that stops early (head, less) ends the program quietly.
signal.signal(signal.SIGPIPE, signal.SIG_DFL)

USAGE = "usage: status.sh [--json] [--app NAME] ACCESS_LOG..."

# The combined format: address, identity, user, [time], "request", status, bytes, "referer",
# "user agent". Quoted fields may hold \" (Apache) or \x22 (nginx).
QUOTED = r'"([^"\\]*(?:\\.[^"\\]*)*)"'
LINE = re.compile(r'\S+ \S+ \S+ \[([^\]]*)\] ' + QUOTED + r' \d{3} \S+ ' + QUOTED + ' ' + QUOTED +
                  r'\r?$')
# A report: a GET whose query ends in the report's fields, in their fixed order (the URL may
# have its own query before them); the whole line, matched at once.
REPORT = re.compile(r'\S+ \S+ \S+ \[([^\]]*)\] "GET [^"\s]*?[?&]app=([^&\s"]*)'
                    r'&before=(-?\d{1,10})&after=(-?\d{1,10})&release=(-?\d{1,10})'
                    r'&outcome=([a-z-]{1,32})&reason=([a-z-]{1,32})&updater=\d{1,10}'
                    r'&id=([0-9a-f]{32}) HTTP/[0-9.]+" \d{3} \S+ ' + QUOTED + ' ' + QUOTED + r'\r?$')
AGENT = re.compile(r'updater/\d+ \(version (-?\d{1,10})\)$')
CHECK = re.compile(r'[A-Z]+ [^?\s]*\.ini(?:\?\S*)? ')
MONTHS = {m: i for i, m in enumerate(
    ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"], 1)}
# How a machine stands with a release, by its last report about it: a passed-over release
# failed to start there before, so it stays put back.
STATE = {"installed": "installed", "put-back": "putBack", "passed-over": "putBack",
         "dropped": "dropped", "failed": "failed", "held-by-rollout": "heldByRollout"}
# Each report's place in time, as one number: the second, then the log's number among those
# given and the line's, so that rotated logs may be given in any order.
SECOND, FILE = 1 << 48, 1 << 32


def fail(text):
    print("status.sh: " + text, file=sys.stderr)
    sys.exit(2)


def parse_arguments(argv):
    as_json, app, logs = False, None, []
    arguments = iter(argv)
    for argument in arguments:
        if argument == "--json":
            as_json = True
        elif argument == "--app":
            app = next(arguments, None)
            if app is None:
                fail("--app needs a name\n" + USAGE)
        elif argument.startswith("--app="):
            app = argument[len("--app="):]
        elif argument.startswith("-") and argument != "-":
            fail("unknown option %s\n%s" % (argument, USAGE))
        else:
            logs.append(argument)
    if not logs:
        fail("no access log given\n" + USAGE)
    return as_json, app, logs


def open_log(path):
    buffered = sys.stdin.buffer if path == "-" else open(path, "rb")
    # Compressed or not, by the bytes it begins with, whatever it is called.
    if buffered.peek(2)[:2] == b"\x1f\x8b":
        buffered = gzip.GzipFile(fileobj=buffered)
    return io.TextIOWrapper(buffered, encoding="latin-1", newline="\n")


class Clock:
    """The log's local time with its offset, as seconds since 1970, for the order of reports."""

    def __init__(self):
        self.seen = {}

    def seconds(self, text):
        value = self.seen.get(text)
        if value is None:
            try:
                day, month, rest = text.split("/", 2)
                year, hour, minute, second_zone = rest.split(":", 3)
                second, zone = second_zone.split(" ")
                offset = (int(zone[1:3]) * 3600 + int(zone[3:5]) * 60) * (-1 if zone[0] == "-" else 1)
                value = calendar.timegm((int(year), MONTHS[month], int(day), int(hour),
                                         int(minute), int(second))) - offset
            except (ValueError, KeyError, IndexError):
                value = 0
            self.seen[text] = value
        return value


def read_logs(paths, app_wanted):
    """The reports and checks of the logs at `paths`. Kept per application, compactly (a fleet
    of a few hundred thousand machines fits in well under 200 MB): each machine's last report
    as (place, version after), and per machine and release the place of its last report about
    that release times 2**16 plus the number of its (outcome, reason)."""
    clock = Clock()
    totals = {"lines": 0, "unread": 0, "reports": 0}
    checks = {}
    apps = {}  # name -> (last, standing)
    pairs = {}  # (outcome, reason) -> number
    names = {}  # the app field as sent -> (name, its tables)
    for number, path in enumerate(paths):
        try:
            log = open_log(path)
        except OSError as error:
            fail("%s: %s" % (path, error.strerror or error))
        line_number = -1
        with log:
            try:
                for line_number, line in enumerate(log):
                    report = REPORT.match(line) if "&id=" in line else None
                    if report is None:
                        fields = LINE.match(line)
                        if fields is None:
                            totals["unread"] += 1
                            continue
                        agent = fields.group(4)
                        if "updater/" in agent:
                            version = AGENT.match(agent)
                            if version is not None and CHECK.match(fields.group(2)):
                                version = int(version.group(1))
                                checks[version] = checks.get(version, 0) + 1
                        continue
                    when, sent, _, after, release, outcome, reason, identity, _, _ = report.groups()
                    known = names.get(sent)
                    if known is None:
                        name = urllib.parse.unquote(sent, errors="replace")
                        wanted = app_wanted is None or name == app_wanted
                        known = names[sent] = (name, apps.setdefault(name, ({}, {}))
                                               if wanted else None)
                    tables = known[1]
                    if tables is None:
                        continue
                    totals["reports"] += 1
                    last, standing = tables
                    identity = sys.intern(identity)
                    seconds = clock.seen.get(when)
                    if seconds is None:
                        seconds = clock.seconds(when)
                    place = seconds * SECOND + number * FILE + line_number
                    kept = last.get(identity)
                    if kept is None or kept[0] <= place:
                        last[identity] = (place, int(after))
                    pair = (outcome, reason)
                    code = pairs.get(pair)
                    if code is None:
                        code = pairs[pair] = len(pairs) & 0xFFFF
                    key = (identity, int(release))
                    kept = standing.get(key)
                    if kept is None or kept >> 16 <= place:
                        standing[key] = place << 16 | code
            except (OSError, EOFError, gzip.BadGzipFile) as error:
                fail("%s: %s" % (path, error))
            totals["lines"] += line_number + 1
    return totals, checks, apps, {code: pair for pair, code in pairs.items()}


def summarise(paths, totals, checks, apps, pairs):
    applications = {}
    for app, (last, standing) in apps.items():
        versions = {}

        def row(version):
            counts = versions.get(version)
            if counts is None:
                counts = versions[version] = {
                    "machines": 0, "share": 0.0, "checked": 0, "installed": 0, "putBack": 0,
                    "dropped": {}, "failed": {}, "heldByRollout": 0}
            return counts

        for _, after in last.values():
            row(after)["machines"] += 1
        for (_, release), value in standing.items():
            outcome, reason = pairs[value & 0xFFFF]
            counts = row(release)
            counts["checked"] += 1
            state = STATE.get(outcome)
            if state in ("dropped", "failed"):
                counts[state][reason] = counts[state].get(reason, 0) + 1
            elif state is not None:
                counts[state] += 1
        entry = {"machines": len(last), "versions": {}}
        for counts in versions.values():
            counts["share"] = counts["machines"] / len(last)
        releases = [v for v, c in versions.items() if c["checked"]]
        if releases:
            newest = max(releases)
            counts = versions[newest]
            tried = counts["installed"] + counts["putBack"]
            entry["newest"] = {"release": newest, "putBack": counts["putBack"], "installed": tried,
                               "rate": counts["putBack"] / tried if tried else None}
        entry["versions"] = {str(v): versions[v] for v in sorted(versions)}
        applications[app] = entry
    return {"logs": paths, "lines": totals["lines"], "unread": totals["unread"],
            "reports": totals["reports"],
            "checks": {str(v): checks[v] for v in sorted(checks)},
            "applications": {app: applications[app] for app in sorted(applications)}}


def by_reason(counts):
    total = sum(counts.values())
    if not total:
        return "0"
    return "%d (%s)" % (total, ", ".join("%s %d" % (r, n) for r, n in sorted(counts.items())))


def print_text(status):
    print("%d log%s, %d lines, %d reports%s" % (
        len(status["logs"]), "" if len(status["logs"]) == 1 else "s", status["lines"],
        status["reports"], ", %d lines not in the combined format" % status["unread"]
        if status["unread"] else ""))
    head = ("version", "machines", "share", "checked", "installed", "put back", "dropped",
            "failed", "held by rollout")
    for app, entry in status["applications"].items():
        print("\n%s: %d machine%s" % (app, entry["machines"], "" if entry["machines"] == 1 else "s"))
        rows = [head]
        for version, c in entry["versions"].items():
            tried = c["checked"] > 0
            rows.append((version, str(c["machines"]), "%.1f%%" % (100 * c["share"]),
                         str(c["checked"]) if tried else "-",
                         str(c["installed"]) if tried else "-",
                         str(c["putBack"]) if tried else "-",
                         by_reason(c["dropped"]) if tried else "-",
                         by_reason(c["failed"]) if tried else "-",
                         str(c["heldByRollout"]) if tried else "-"))
        widths = [max(len(r[i]) for r in rows) for i in range(len(head))]
        for r in rows:
            print("  ".join(cell.rjust(w) if i < 6 else cell.ljust(w)
                            for i, (cell, w) in enumerate(zip(r, widths))).rstrip())
        newest = entry.get("newest")
        if newest:
            rate = "-" if newest["rate"] is None else "%.1f%%" % (100 * newest["rate"])
            print("newest release %s: put back on %d of %d machines that installed it (%s)" % (
                newest["release"], newest["putBack"], newest["installed"], rate))
    if status["checks"]:
        print("\nchecks by installed version (user agent updater/N (version V), reports on or not):")
        print("version  checks")
        for version, count in status["checks"].items():
            print("%7s  %6d" % (version, count))


def main():
    as_json, app, paths = parse_arguments(sys.argv[1:])
    status = summarise(paths, *read_logs(paths, app))
    if as_json:
        json.dump(status, sys.stdout, indent=1, sort_keys=False)
        print()
    else:
        print_text(status)


main()
PYTHON
exec python3 -c "$program" "$@"
