"""What a channel and the machine's own keys cost a run; 4 x BENCH_RUNS runs of each side.

Two comparisons, each side a whole `wine updater.exe` run timed from its start to its end (Wine's
start and end of a process come in steps of about 50 ms here) and inside the run by the
millisecond stamps of its updater.log; the two sides turn about (A B A B ..., after one warm-up
round) and the ratio is taken round by round:
- a run that finds no update on the channel beta (client.ini's channel=beta: the channel's nine
  keys read, server.beta.ini asked for) against one on the default channel;
- the installation of a small release whose client.ini sets each of the machine's own seven
  keys otherwise (each rewritten in Temp's client.ini before the copy) against the same
  release whose client.ini already holds the machine's values (each read, none written).
Every run is checked for what it claims (the channel's server.ini asked for, the version
installed, the keys as the machine had them); one that did not do it stops the benchmark.
"""
import http.server
import os
import shutil
import subprocess
import threading
import time
import zipfile

from common.timing import Failed
from common.tree import remove_folder

DEVNULL = subprocess.DEVNULL

SUMMARY = "a run on a channel against the default one; the machine's own keys kept over a release's"

# The machine's own keys as the machine holds them, and as a release says them otherwise.
MACHINE = {"air": {"channel": "beta", "timeout": "30", "proxy": "direct"},
           "upgrade": {"log": "1", "progress": "0", "report": "0", "repair": ""}}
OTHERWISE = {"air": {"channel": "gamma", "timeout": "5", "proxy": "http://127.0.0.1:9/"},
             "upgrade": {"log": "0", "progress": "1", "report": "1", "repair": "1"}}


class Handler(http.server.SimpleHTTPRequestHandler):
    requests = []

    def log_message(self, *args):
        pass

    def log_request(self, code="-", size="-"):
        Handler.requests.append(self.path)


def start_server(site):
    handler = lambda *a, **k: Handler(*a, directory=site, **k)  # noqa: E731
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "http://127.0.0.1:%d" % server.server_address[1]


def client_ini(base, version, keys=None, extra=""):
    air = "[air]\r\nurl=%s/server.ini\r\nurl.beta=%s/server.beta.ini\r\n" % (base, base)
    upgrade = "[upgrade]\r\nver=%d\r\n" % version
    for section, values in (keys or {}).items():
        lines = "".join("%s=%s\r\n" % item for item in values.items())
        if section == "air":
            air += lines
        else:
            upgrade += lines
    return air + extra + upgrade


def read_key(path, section, key):
    """The key as the profile calls read it, for the simple files written here."""
    current = None
    for line in open(path, "rb").read().decode("latin-1").splitlines():
        line = line.strip()
        if line.startswith("[") and "]" in line:
            current = line[1:line.rindex("]")].strip().lower()
        elif current == section and "=" in line and line.split("=", 1)[0].strip().lower() == key:
            return line.split("=", 1)[1].strip()
    return None


def lay(folder, bin_dir, tools, text):
    remove_folder(folder)
    os.makedirs(folder)
    shutil.copy(os.path.join(bin_dir, "updater.exe"), folder)
    shutil.copy(os.path.join(bin_dir, "Tallowmere.exe"), folder)
    for tool in ("curl.exe", "7za.exe"):
        shutil.copy(os.path.join(tools, tool), folder)
    with open(os.path.join(folder, "client.ini"), "wb") as ini:
        ini.write(text.encode("ascii"))
    with open(os.path.join(folder, "app.dat"), "wb") as data:
        data.write(b"release 1 data")


def timed_run(wine, folder, first, last):
    """The run's time, whole and in its log from the first line that begins with `first` to the
    first after it that begins with `last` (each after the stamp)."""
    log = os.path.join(folder, "updater.log")
    if os.path.exists(log):
        os.remove(log)
    start = time.monotonic()
    subprocess.run([wine, os.path.join(folder, "updater.exe")], stdin=DEVNULL, stdout=DEVNULL,
                   stderr=DEVNULL, check=False, timeout=300)
    whole = time.monotonic() - start
    stamps = {}
    for line in open(log, encoding="latin-1").read().splitlines() if os.path.exists(log) else []:
        # "2026-12-15 04:21:54.658 run: ..."
        text = line[24:]
        for mark in (first, last):
            if mark not in stamps and text.startswith(mark) and (mark == first or first in stamps):
                clock = line[11:23]
                hours, minutes, seconds = clock.split(":")
                stamps[mark] = int(hours) * 3600 + int(minutes) * 60 + float(seconds)
    if first not in stamps or last not in stamps:
        return whole, None
    return whole, stamps[last] - stamps[first]


def run(bench):
    work = bench.path("channels")
    runs = 4 * bench.rounds
    site = os.path.join(work, "site")
    os.makedirs(site, exist_ok=True)
    server, base = start_server(site)

    def stop(message):
        server.shutdown()
        raise Failed(message)

    # No update due, on the channel and on the default channel: both announce version 1.
    for name in ("server.ini", "server.beta.ini"):
        with open(os.path.join(site, name), "wb") as ini:
            ini.write(b"[upgrade]\r\nver=1\r\nurl=%s/release-2.zip\r\n" % base.encode())
    on_channel = os.path.join(work, "on-channel")
    on_default = os.path.join(work, "on-default")
    lay(on_channel, bench.bin, bench.tools,
        client_ini(base, 1, {"air": {"channel": "beta"}, "upgrade": {"log": "1"}}))
    lay(on_default, bench.bin, bench.tools, client_ini(base, 1, {"upgrade": {"log": "1"}}))
    pass_times = {on_channel: [], on_default: []}
    pass_inside = {on_channel: [], on_default: []}
    for round_number in range(runs + 1):
        order = [on_channel, on_default] if round_number % 2 else [on_default, on_channel]
        for folder in order:
            del Handler.requests[:]
            seconds, inside = timed_run(bench.wine, folder, "run:", "application:")
            wanted = "/server.beta.ini" if folder == on_channel else "/server.ini"
            if Handler.requests != [wanted] or inside is None:
                stop("%s asked for %s, not %s, or logged no run" % (folder, Handler.requests, wanted))
            if round_number:
                pass_times[folder].append(seconds)
                pass_inside[folder].append(inside)

    # The installation of release 2 whose client.ini says every key otherwise, or as the
    # machine has it.
    def package(name, keys):
        with zipfile.ZipFile(os.path.join(site, name), "w") as archive:
            archive.writestr("app.dat", "release 2 data")
            archive.writestr("client.ini", client_ini(base, 2, keys))
    package("otherwise.zip", OTHERWISE)
    package("same.zip", MACHINE)
    install_times = {"otherwise": [], "same": []}
    install_inside = {"otherwise": [], "same": []}
    for round_number in range(runs + 1):
        order = ["otherwise", "same"] if round_number % 2 else ["same", "otherwise"]
        for kind in order:
            folder = os.path.join(work, "install-" + kind)
            lay(folder, bench.bin, bench.tools, client_ini(base, 1, MACHINE))
            with open(os.path.join(site, "server.beta.ini"), "wb") as ini:
                ini.write(b"[upgrade]\r\nver=2\r\nurl=%s/%s.zip\r\n" % (base.encode(), kind.encode()))
            seconds, inside = timed_run(bench.wine, folder, "extract:", "install: done")
            installed = os.path.join(folder, "client.ini")
            if inside is None:
                stop("no installation in the log of " + folder)
            if read_key(installed, "upgrade", "ver") != "2":
                stop("release 2 was not installed in " + folder)
            for section, values in MACHINE.items():
                for key, value in values.items():
                    if read_key(installed, section, key) != value:
                        stop("[%s] %s is not the machine's after the installation in %s"
                             % (section, key, folder))
            if round_number:
                install_times[kind].append(seconds)
                install_inside[kind].append(inside)
    server.shutdown()

    def ratio(a, b):
        return [x / y for x, y in zip(a, b)]
    report = bench.report
    report.heading("Channels and the machine's own keys (%d runs each, turn about)" % runs)
    report.milliseconds("  updater.exe, no update due, on the channel beta", pass_times[on_channel])
    report.milliseconds("  updater.exe, no update due, on the default channel", pass_times[on_default])
    report.ratio("  ratio channel / default, run by run", ratio(pass_times[on_channel], pass_times[on_default]))
    report.milliseconds("  - in the log, first line to the application's start, on the channel",
                        pass_inside[on_channel])
    report.milliseconds("  - the same, on the default channel", pass_inside[on_default])
    report.milliseconds("  updater.exe, a small update, seven keys of the machine's own rewritten",
                        install_times["otherwise"])
    report.milliseconds("  updater.exe, the same update, the release's keys already the machine's",
                        install_times["same"])
    report.ratio("  ratio rewritten / already the machine's, run by run",
                 ratio(install_times["otherwise"], install_times["same"]))
    report.milliseconds("  - in the log, the extraction's end to the installation's, rewritten",
                        install_inside["otherwise"])
    report.milliseconds("  - the same, the release's keys already the machine's", install_inside["same"])
