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
LINE = re.compile(r'\S+ \S+ \S+ \[([^\]]*)\] "((?:[^"\\]|\\.)*)" \d{3} \S+ '
                  r'"(?:[^"\\]|\\.)*" "((?:[^"\\]|\\.)*)"')
# A report's fields come last in its query, in their fixed order (the URL may have its own
# query before them).
REPORT = re.compile(r'GET \S*?[?&]app=([^&\s]*)&before=(-?\d+)&after=(-?\d+)&release=(-?\d+)'
                    r'&outcome=([a-z-]+)&reason=([a-z-]+)&updater=(\d+)&id=([0-9a-f]{32}) ')
AGENT = re.compile(r'updater/\d+ \(version (-?\d+)\)$')
CHECK = re.compile(r'[A-Z]+ [^?\s]*\.ini(?:\?\S*)? ')
MONTHS = {m: i for i, m in enumerate(
    ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"], 1)}
# How a machine stands with a release, by its last report about it: a passed-over release
# failed to start there before, so it stays put back.
STATE = {"installed": "installed", "put-back": "putBack", "passed-over": "putBack",
         "dropped": "dropped", "failed": "failed", "held-by-rollout": "heldByRollout"}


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
    clock = Clock()
    totals = {"lines": 0, "unread": 0, "reports": 0}
    checks = {}
    machines = {}  # (app, id) -> {"last": (order, after), "releases": {release: [order, outcome, reason]}}
    for number, path in enumerate(paths):
        try:
            log = open_log(path)
        except OSError as error:
            fail("%s: %s" % (path, error.strerror or error))
        with log:
            try:
                for line_number, line in enumerate(log):
                    totals["lines"] += 1
                    fields = LINE.match(line)
                    if fields is None:
                        totals["unread"] += 1
                        continue
                    request = fields.group(2) + " "
                    report = REPORT.match(request) if "&id=" in request else None
                    if report is None:
                        agent = AGENT.match(fields.group(3))
                        if agent is not None and CHECK.match(request):
                            version = int(agent.group(1))
                            checks[version] = checks.get(version, 0) + 1
                        continue
                    app = urllib.parse.unquote(report.group(1), errors="replace")
                    if app_wanted is not None and app != app_wanted:
                        continue
                    totals["reports"] += 1
                    before, after, release = (int(report.group(i)) for i in (2, 3, 4))
                    outcome, reason, identity = report.group(5), report.group(6), report.group(8)
                    order = (clock.seconds(fields.group(1)), number, line_number)
                    machine = machines.setdefault((app, identity), {"last": None, "releases": {}})
                    if machine["last"] is None or machine["last"][0] <= order:
                        machine["last"] = (order, after)
                    known = machine["releases"].get(release)
                    if known is None or known[0] <= order:
                        machine["releases"][release] = [order, outcome, reason]
            except (OSError, EOFError, gzip.BadGzipFile) as error:
                fail("%s: %s" % (path, error))
    return totals, checks, machines


def summarise(paths, totals, checks, machines):
    applications = {}
    for (app, _), machine in machines.items():
        entry = applications.setdefault(app, {"machines": 0, "versions": {}})
        entry["machines"] += 1

        def row(version):
            return entry["versions"].setdefault(version, {
                "machines": 0, "share": 0.0, "checked": 0, "installed": 0, "putBack": 0,
                "dropped": {}, "failed": {}, "heldByRollout": 0})

        row(machine["last"][1])["machines"] += 1
        for release, (_, outcome, reason) in machine["releases"].items():
            counts = row(release)
            counts["checked"] += 1
            state = STATE.get(outcome)
            if state in ("dropped", "failed"):
                counts[state][reason] = counts[state].get(reason, 0) + 1
            elif state is not None:
                counts[state] += 1
    for entry in applications.values():
        for counts in entry["versions"].values():
            counts["share"] = counts["machines"] / entry["machines"]
        releases = [v for v, c in entry["versions"].items() if c["checked"]]
        if releases:
            newest = max(releases)
            counts = entry["versions"][newest]
            tried = counts["installed"] + counts["putBack"]
            entry["newest"] = {"release": newest, "putBack": counts["putBack"], "installed": tried,
                               "rate": counts["putBack"] / tried if tried else None}
        entry["versions"] = {str(v): entry["versions"][v] for v in sorted(entry["versions"])}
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
