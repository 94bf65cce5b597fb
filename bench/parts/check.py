"""The check against servers that never give an answer: one that accepts the connection and
never answers (a raw socket that reads the request and holds it), one that answers 200 and
trickles the body at four bytes a second, one that begins the answer and drops the connection
(a reset), and both url= and url2= holding: the time from the updater's start (its process
started here) to the application's start (its log line, watched every 2 ms), with the default
bound and with [air] timeout=3 in client.ini. The sides run turn about, BENCH_UPDATE_RUNS
rounds, without a warm-up (each run's time is the bound, not a cache's). Checked each run: the
log's "check: server.ini from ...: ..." for each address with what ended it (the updater's
watch for the two that hold, curl.exe's exit code for the drop), "check: failed; no update this
run", the application's start (once), no refusal of timeout=, version 1 and nothing left in the
program folder; and on the server's side one connection to the first address and at most one
to the next, each hung up by curl.exe by the end of the run (the updater ended it) or dropped
by the server."""
import os
import time

from common.logs import clear_folder, client_version, leftovers, log_gap, run_log, run_watching, said_instead
from common.report import goal_note
from common.server import TRICKLED_BODY, RawServer, drop, hold, trickle
from common.timing import Failed

SUMMARY = "the application's start when the server holds, trickles or drops; timeout=10 and 3"

TIMED_OUT = "ended by the updater: it did not arrive whole in time"


class CheckSide:
    def __init__(self, bench, name, label, servers, timeout, ends):
        """`servers`: the raw servers of url=, url2=, ...; `ends`: what the log must say ended
        the download from each."""
        self.bench, self.label, self.servers, self.timeout, self.ends = bench, label, servers, timeout, ends
        self.folder = bench.program_folder("check-%s-%s" % (name, timeout or "default"))
        self.starts, self.inside, self.runs = [], [], []

    def run(self):
        bench, folder = self.bench, self.folder
        urls = [server.url("server.ini") for server in self.servers]
        air = "".join("url%d=%s\n" % (index, url) for index, url in enumerate(urls[1:], 2))
        clear_folder(folder)
        bench.client_ini(folder, urls[0], 1, air=air + ("timeout=%d\n" % self.timeout if self.timeout else ""))
        seen = [len(server.connections) for server in self.servers]
        os.sync()
        seconds, began, marks, status = run_watching([bench.wine, os.path.join(folder, "updater.exe")], folder,
                                                     [os.path.join(folder, "Tallowmere.log")],
                                                     lambda marks: len(marks) >= 1)
        problem = self.problem(status, marks, urls, seen)
        if problem:
            raise Failed("the check, %s, timeout %s: %s" % (self.label, self.timeout or "by default", problem))
        lines = run_log(folder)
        self.runs.append(seconds)
        self.starts.append(marks[0][0] - began)
        self.inside.append(log_gap(lines, "run: ", "application: "))

    def problem(self, status, marks, urls, seen):
        folder = self.folder
        lines = run_log(folder)
        if status != 0:
            return "updater.exe exited %d" % status
        for url, end in zip(urls, self.ends):
            said = "check: server.ini from %s: %s" % (url, end)
            if not any(said in line for line in lines):
                return "updater.log does not say \"%s\" but: %s" % (said, said_instead(lines))
        for ending in ("check: failed; no update this run", "application: Tallowmere.exe started (SW_HIDE)"):
            if not any(line.endswith(ending) for line in lines):
                return "updater.log does not say \"%s\" but: %s" % (ending, said_instead(lines))
        if [line for line in lines if "timeout=" in line]:
            return "updater.log says %s" % [line for line in lines if "timeout=" in line][0]
        if len(marks) != 1:
            return "Tallowmere.exe logged %d starts, not 1" % len(marks)
        if client_version(folder) != 1 or leftovers(folder) or os.path.exists(os.path.join(folder, "server.ini")):
            return "the program folder changed (version %s, left: %s)" % (
                client_version(folder), ", ".join(leftovers(folder) + ["server.ini"] * os.path.exists(
                    os.path.join(folder, "server.ini"))) or "nothing")
        # The server's side: one connection to the first address (a later one may get its turn
        # too late to connect on a loaded machine), at most one to each, each hung up by the
        # client (curl.exe ended) or dropped by the server by the end of the run.
        deadline = time.time() + 10
        for index, (server, before) in enumerate(zip(self.servers, seen)):
            connections = server.since(before)
            if len(connections) > 1 or (index == 0 and not connections):
                return "%s saw %d connections, not 1" % (server.url(""), len(connections))
            if not connections:
                continue
            while connections[0].client_closed is None and connections[0].server_closed is None:
                if time.time() > deadline:
                    return "the connection to %s was still open after the run" % server.url("")
                time.sleep(0.01)
            if server.behaviour is trickle and not 0 < connections[0].sent < len(TRICKLED_BODY):
                return "the trickling server sent %d of %d bytes" % (connections[0].sent, len(TRICKLED_BODY))
            if server.behaviour is hold and connections[0].sent:
                return "the holding server sent something"
        return None


def run(bench):
    servers = {name: RawServer(behaviour) for name, behaviour in
               (("hold", hold), ("hold2", hold), ("trickle", trickle), ("drop", drop))}
    cases = (("hold", "a server that accepts and never answers", [servers["hold"]], [TIMED_OUT]),
             ("trickle", "a server that trickles (4 bytes a second)", [servers["trickle"]], [TIMED_OUT]),
             ("drop", "a server that drops the connection", [servers["drop"]], ["curl.exe exit code"]),
             ("hold2", "url= and url2=, two servers that never answer", [servers["hold"], servers["hold2"]],
              [TIMED_OUT, TIMED_OUT]))
    sides = [CheckSide(bench, name, label, chosen, timeout, ends)
             for timeout in (None, 3) for name, label, chosen, ends in cases]
    try:
        for index in range(bench.update_rounds):
            bench.note("check against servers that give no answer: round %d of %d" % (index + 1, bench.update_rounds))
            for side in (sides if index % 2 == 0 else sides[::-1]):
                side.run()
    finally:
        for server in servers.values():
            server.close()

    report = bench.report
    report.heading("The check against a server that gives no answer: the updater's start to the application's"
                   " start (%d runs each, turn about, no warm-up)" % bench.update_rounds)
    for side in sides:
        bound = side.timeout or 10
        name = "  %s, %s" % (side.label, "timeout=%d" % side.timeout if side.timeout else "by default")
        report.figure(name, side.starts, remark=goal_note(side.starts, 10.5) if not side.timeout else
                      "the bound: %d s" % bound)
        report.figure("    the same inside the run (log: first line to the application's start)", side.inside)
