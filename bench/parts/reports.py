#!/usr/bin/env python3
"""The opt-in reports: what one costs the player, and status.sh over big access logs.

1. The report's cost to the player: a program folder whose server.ini (served by nginx on
   loopback) announces release 2 with rollout=0, so that every run tries an update, is held and
   starts the application; without report=, with report= at nginx (204), and with report= at a
   server that accepts and never answers. The three turn about, the one that goes first changed
   each round, after a warm-up round; 2 x BENCH_RUNS rounds. Timed from the start of `wine
   updater.exe`: the application's start (its log line appears; polled every millisecond) and
   the end of the updater's process, and the span between them. Checked: the application
   started, the log's report line there exactly when report= is.
2. status.sh over an access log of 250 lines per file of the release tree (1,000,000 with the
   default 4000: another site's traffic, the updaters' checks and downloads, and the reports of a
   fleet), plain and gzip-compressed, and over one of as many reports from a fifth as many
   machines: the time and the largest resident memory of the process. Checked: it exits 0 and
   names the application."""
import gzip
import os
import random
import shutil
import socket
import subprocess
import sys
import time

from common.timing import Failed

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "tests", "support"))
import network_servers  # noqa: E402

SUMMARY = "the report's cost to the player (nginx, a server that never answers); status.sh's speed"

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data if isinstance(data, bytes) else data.encode())


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start_nginx(folder):
    """nginx in the foreground on a free loopback port, serving folder/www, /report answered
    with 204, the combined log in folder/access.log. Returns (process, port)."""
    binary = shutil.which("nginx") or "/usr/sbin/nginx"
    os.makedirs(os.path.join(folder, "www"), exist_ok=True)
    os.makedirs(os.path.join(folder, "temp"), exist_ok=True)
    for _ in range(5):
        port = free_port()
        temp = os.path.join(folder, "temp")
        write(os.path.join(folder, "nginx.conf"), """%sdaemon off;
worker_processes 1;
pid %s/nginx.pid;
error_log %s/error.log;
events { worker_connections 64; }
http {
    access_log %s/access.log combined;
    client_body_temp_path %s/body;
    proxy_temp_path %s/proxy;
    fastcgi_temp_path %s/fastcgi;
    uwsgi_temp_path %s/uwsgi;
    scgi_temp_path %s/scgi;
    server {
        listen 127.0.0.1:%d;
        root %s/www;
        location = /report { return 204; }
    }
}
""" % ("user root;\n" if os.geteuid() == 0 else "", folder, folder, folder, temp, temp, temp,
       temp, temp, port, folder))
        process = subprocess.Popen([binary, "-p", folder, "-c", os.path.join(folder, "nginx.conf")],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and process.poll() is None:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return process, port
            except OSError:
                time.sleep(0.05)
        process.terminate()
        process.wait()
    raise Failed("nginx did not start (scripts/bootstrap.sh installs it)")


def time_runs(bench, work, rounds):
    nginx, port = start_nginx(os.path.join(work, "nginx"))
    silent = network_servers.SilentServer()
    try:
        apps = {}
        for label, report in (("without", None),
                              ("with", "http://127.0.0.1:%d/report" % port),
                              ("hanging", "http://127.0.0.1:%d/report" % silent.port)):
            app = os.path.join(work, "app-" + label)
            os.makedirs(app)
            for program in ("updater.exe", "Tallowmere.exe"):
                shutil.copy2(bench.exe(program), app)
            for tool in ("curl.exe", "7za.exe"):
                shutil.copy2(os.path.join(bench.tools, tool), app)
            name = "server-%s.ini" % label
            write(os.path.join(work, "nginx", "www", name),
                  "[upgrade]\r\nver=2\r\nurl=http://127.0.0.1:%d/release-2.zip\r\nrollout=0\r\n%s"
                  % (port, "report=%s\r\n" % report if report else ""))
            write(os.path.join(app, "client.ini"),
                  "[air]\r\nurl=http://127.0.0.1:%d/%s\r\n[upgrade]\r\nver=1\r\nlog=1\r\n"
                  % (port, name))
            apps[label] = app

        def run(label):
            app = apps[label]
            log = os.path.join(app, "Tallowmere.log")
            before = os.path.getsize(log) if os.path.exists(log) else 0
            started = time.monotonic()
            process = subprocess.Popen([bench.wine, os.path.join(app, "updater.exe")], cwd=app,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            seen = None
            while process.poll() is None:
                if seen is None and os.path.exists(log) and os.path.getsize(log) > before:
                    seen = time.monotonic()
                time.sleep(0.001)
            ended = time.monotonic()
            while seen is None and time.monotonic() < ended + 30:
                if os.path.exists(log) and os.path.getsize(log) > before:
                    seen = time.monotonic()
                time.sleep(0.001)
            if process.returncode != 0 or seen is None:
                raise Failed("the %s run did not start the application" % label)
            lines = open(os.path.join(app, "updater.log"), encoding="latin-1").read().splitlines()
            said = [line for line in lines[-3:] if " report: " in line]
            if (label == "without") != (not said):
                raise Failed("the %s run's log: %s" % (label, lines[-3:]))
            return seen - started, ended - started, ended - seen

        labels = ["without", "with", "hanging"]
        for label in labels:
            run(label)  # warm-up
        figures = {label: [] for label in labels}
        for round_number in range(rounds):
            order = labels[round_number % 3:] + labels[:round_number % 3]
            for label in order:
                figures[label].append(run(label))
        bench.note("reports: %d rounds of the three" % rounds)
    finally:
        silent.stop()
        nginx.terminate()
        nginx.wait()

    report = bench.report
    report.heading("The report's cost to the player (rollout=0: every run tries an update, is held,"
                   " starts the application; %d runs each, turn about)" % rounds)
    names = {"without": "without report=", "with": "report= at nginx",
             "hanging": "report= at a server that never answers"}
    for index, what in ((0, "wine updater.exe to the application's start"),
                        (1, "wine updater.exe to the updater's end"),
                        (2, "the application's start to the updater's end")):
        for label in labels:
            report.figure("  %s, %s" % (what, names[label]), [f[index] for f in figures[label]])
    for label in ("with", "hanging"):
        report.ratio("  the application's start, %s / without, run by run" % names[label],
                     [w[0] / wo[0] for w, wo in zip(figures[label], figures["without"])])


def make_logs(work, seed, lines):
    """Two access logs of `lines` lines each: a site's mix, and reports alone."""
    rng = random.Random(seed)
    machines = ["%032x" % rng.getrandbits(128) for _ in range(max(1, lines // 200))]
    pages = ["/", "/index.html", "/news/patch-notes.html", "/img/logo.png", "/css/site.css",
             "/forum/thread?id=%d"]
    browsers = ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) '
                'Chrome/120.0 Safari/537.36', "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/"
                "20100101 Firefox/121.0", "curl/7.88.1"]
    outcomes = [("installed", "none"), ("installed", "none"), ("held-by-rollout", "rollout"),
                ("put-back", "start"), ("dropped", "room"), ("dropped", "download"),
                ("passed-over", "start"), ("failed", "in-use")]
    mixed = os.path.join(work, "mixed.log")
    reports = os.path.join(work, "reports.log")
    start = 1790000000

    def stamp(i):
        return time.strftime("%d/%b/%Y:%H:%M:%S +0000", time.gmtime(start + i // 12))

    def report(i, identity):
        outcome, reason = outcomes[rng.randrange(len(outcomes))]
        before = 3 + i % 3
        after = before + 1 if outcome == "installed" else before
        return ('10.%d.%d.%d - - [%s] "GET /tallowmere/report?app=Tallowmere.exe&before=%d&after=%d'
                '&release=%d&outcome=%s&reason=%s&updater=1&id=%s HTTP/1.1" 204 0 "-" '
                '"updater/1 (version %d)"\n' % (i % 250, i % 200, i % 100, stamp(i), before,
                                                after, before + 1, outcome, reason, identity,
                                                after))

    with open(mixed, "w") as out:
        for i in range(lines):
            kind = i % 20
            if kind < 12:
                path = pages[i % len(pages)]
                if "%d" in path:
                    path %= i
                out.write('192.0.2.%d - - [%s] "GET %s HTTP/1.1" 200 %d "https://example.com/" '
                          '"%s"\n' % (i % 250, stamp(i), path, 500 + i % 9000,
                                      browsers[i % len(browsers)]))
            elif kind < 17:
                out.write('198.51.100.%d - - [%s] "GET /tallowmere/server.ini HTTP/1.1" 200 611 '
                          '"-" "updater/1 (version %d)"\n' % (i % 250, stamp(i), 3 + i % 4))
            elif kind < 18:
                out.write('198.51.100.%d - - [%s] "GET /tallowmere/release-6.zip HTTP/1.1" 200 '
                          '245273 "-" "updater/1 (version %d)"\n' % (i % 250, stamp(i), 3 + i % 3))
            else:
                out.write(report(i, machines[rng.randrange(len(machines))]))
    many = ["%032x" % rng.getrandbits(128) for _ in range(max(1, lines // 5))]
    with open(reports, "w") as out:
        for i in range(lines):
            out.write(report(i, many[rng.randrange(len(many))]))
    compressed = mixed + ".gz"
    with open(mixed, "rb") as source, gzip.open(compressed, "wb", compresslevel=6) as out:
        shutil.copyfileobj(source, out)
    return [("%d lines: a site's mix, 10%% reports from %d machines" % (lines, len(machines)), mixed),
            ("the same, gzip-compressed (%.1f MB)" % (os.path.getsize(compressed) / 1e6),
             compressed),
            ("%d reports from %d machines" % (lines, len(many)), reports)]


def time_status(bench, work, runs, lines):
    logs = make_logs(work, 20270102, lines)
    bench.note("reports: access logs written")
    bench.report.heading("status.sh over access logs (%d runs each; goal for 1,000,000 lines: under"
                         " 10 s and 200 MB)" % runs)
    script = os.path.join(SOURCE, "scripts", "status.sh")
    for label, path in logs:
        seconds, memory = [], []
        for _ in range(runs):
            started = time.monotonic()
            process = subprocess.Popen(["bash", script, path], stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            output = process.stdout.read()
            process.stderr.read()
            _, status, usage = os.wait4(process.pid, 0)
            seconds.append(time.monotonic() - started)
            memory.append(usage.ru_maxrss / 1024.0)  # kilobytes on Linux
            process.returncode = os.waitstatus_to_exitcode(status)
            if process.returncode != 0 or b"Tallowmere.exe:" not in output:
                raise Failed("status.sh failed on %s" % path)
        bench.report.figure("  %s: time" % label, seconds)
        bench.report.figure("  %s: largest resident memory" % label, memory, unit="MB", digits=0)


def run(bench):
    work = bench.path("reports")
    os.makedirs(work, exist_ok=True)
    time_runs(bench, work, 2 * bench.rounds)
    # 1,000,000 lines with the tree's default 4000 files.
    time_status(bench, work, min(bench.rounds, 3), 250 * bench.args.files)
