#!/usr/bin/env python3
"""Times an update pass and an installation against the tools users know, an update by a
delta against one by the full package, a full update with the progress window against the
same without it, and the releases publish.sh makes: the full update with its manifest against
another build's, a release that drops 400 files, the put-back of one that fails to start, and
a rollout that keeps the client waiting; run by scripts/bench.sh, which builds the programs
and starts a warm wineserver first.

Every figure is a whole process started from here and timed from its start to its end with a
monotonic clock: the Windows programs (ours, xcopy, cmd, curl) each as `wine PROGRAM ...`
under the same warm wineserver, the Linux tools directly. The contenders of one comparison
run in turn, A B C A B C ..., after one warm-up round, and each ratio is taken round by round,
so that a machine whose speed drifts moves both sides of it. Every figure is the median of
the rounds, with the smallest and largest beside it.
"""
import argparse
import hashlib
import http.server
import itertools
import os
import platform
import random
import re
import select
import shutil
import statistics
import subprocess
import sys
import threading
import time
import zipfile
from datetime import datetime, timezone

DEVNULL = subprocess.DEVNULL


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


# ---------------------------------------------------------------------------------------------
# The release tree


def make_release_tree(root, seed, files, folders):
    """Writes a deterministic tree of `files` files in `folders` folders below `root`: most
    files small, a fifth of a few hundred KB, a few of some MB, as a program's release is."""
    rng = random.Random(seed)
    pool = rng.randbytes(8 << 20)  # incompressible bytes; every file is a slice of them
    stems = ["core", "ui", "data", "level", "sound", "font", "shader", "model", "locale",
             "plugin", "texture", "script", "config", "map", "anim"]
    exts = ["dll", "dat", "pak", "png", "ogg", "txt", "xml", "json", "lua", "bin"]
    dirs = [""]
    while len(dirs) <= folders:
        parent = rng.choice(dirs)
        if parent.count("/") >= 4:  # at most five levels below the top
            continue
        name = "%s%03d" % (rng.choice(stems), len(dirs))
        dirs.append(parent + "/" + name if parent else name)
    sizes = []
    for number in range(files):
        kind = rng.random()
        if kind < 0.015:
            size = int(2 ** rng.uniform(20, 22.6))  # 1 MB to 6 MB
        elif kind < 0.215:
            size = int(2 ** rng.uniform(14, 19))  # 16 KB to 512 KB
        else:
            size = int(2 ** rng.uniform(6, 14))  # 64 B to 16 KB
        folder = rng.choice(dirs)
        name = "%s%04d.%s" % (rng.choice(stems), number, rng.choice(exts))
        rel = folder + "/" + name if folder else name
        offset = rng.randrange(0, len(pool) - size)
        sizes.append((rel, size, offset))
    view = memoryview(pool)
    for folder in dirs:
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    for rel, size, offset in sizes:
        with open(os.path.join(root, rel), "wb") as out:
            out.write(view[offset:offset + size])
    total = sum(size for _, size, _ in sizes)
    return {
        "files": len(sizes),
        "folders": len(dirs) - 1,
        "bytes": total,
        "smallest": min(size for _, size, _ in sizes),
        "largest": max(size for _, size, _ in sizes),
        "listing": {rel: size for rel, size, _ in sizes},
        "dirs": dirs[1:],
    }


def tree_matches(root, tree):
    """Whether every file of the release lies below `root` with its size."""
    for rel, size in tree["listing"].items():
        try:
            if os.path.getsize(os.path.join(root, rel)) != size:
                return False
        except OSError:
            return False
    return all(os.path.isdir(os.path.join(root, d)) for d in tree["dirs"])


def zip_tree(root, tree, package):
    """The release as a stored zip (its files do not compress anyway), folders included."""
    with zipfile.ZipFile(package, "w", zipfile.ZIP_STORED) as archive:
        for folder in tree["dirs"]:
            archive.write(os.path.join(root, folder), folder + "/")
        for rel in tree["listing"]:
            archive.write(os.path.join(root, rel), rel)


def pick_changed_files(listing, share, count=3):
    """`count` files of the listing whose sizes add up to nearest `share` of its bytes, the
    same ones for the same listing: the best sum among the 60 files whose sizes lie nearest
    an even part of it (a few tens of thousands of sums)."""
    target = share * sum(listing.values())
    near = sorted(listing, key=lambda rel: (abs(listing[rel] - target / count), rel))[:60]
    best = min(itertools.combinations(sorted(near), count),
               key=lambda picked: abs(sum(listing[rel] for rel in picked) - target))
    return list(best)


def changed_bytes(seed, rel, size):
    """Release 2's bytes of a file: as many as before, but random ones of its own, so that no
    part of the file is left as it was."""
    return random.Random("%d:%s" % (seed, rel)).randbytes(size)


def replace_file(path, data):
    # Removed first: the file may be a hard link to another release's copy of it.
    if os.path.lexists(path):
        os.remove(path)
    with open(path, "wb") as out:
        out.write(data)


def holds(path, data):
    try:
        with open(path, "rb") as source:
            return source.read() == data
    except OSError:
        return False


# ---------------------------------------------------------------------------------------------
# Timing


class Failed(Exception):
    pass


def run_timed(argv, cwd=None, stdout=DEVNULL):
    start = time.perf_counter()
    done = subprocess.run(argv, cwd=cwd, stdin=DEVNULL, stdout=stdout, stderr=DEVNULL)
    elapsed = time.perf_counter() - start
    return elapsed, done


class Contender:
    """One side of a comparison: commands run one after another and timed together, with an
    untimed preparation before and a check after."""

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


def compare(contenders, rounds, note=None):
    for index in range(rounds + 1):
        if note:
            note("round %d of %d%s" % (index, rounds, " (warm-up)" if index == 0 else ""))
        for contender in contenders:
            contender.run(record=index > 0)


def spread(values, unit="s", scale=1.0, digits=2):
    if not values:  # a step whose lines a log lacked
        return ("n/a", "")
    values = [v * scale for v in values]
    fmt = "%%.%df" % digits
    median = fmt % statistics.median(values)
    return (median + (" " + unit if unit else ""),
            (fmt % min(values)) + "-" + (fmt % max(values)))


def ratios(a, b):
    return [x / y for x, y in zip(a.times, b.times)]


# ---------------------------------------------------------------------------------------------
# The loopback update server


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    requests = []

    def log_message(self, *args):
        pass

    def log_request(self, code="-", size="-"):
        QuietHandler.requests.append(self.path)


class RangeHandler(http.server.SimpleHTTPRequestHandler):
    """The server of the resumed download: a file asked for with `Range: bytes=N-` is answered
    with its bytes from N on (206), the body bytes of every answer are counted as they go out,
    and the next answer to a path can be cut after a given number of body bytes, the connection
    closed, as a connection that drops cuts a download."""
    lock = threading.Lock()
    answers = []  # (path, first byte, body bytes sent, status), one per answer to a file
    cuts = {}  # path -> body bytes after which its next answer is cut
    busy = 0  # answers being sent

    def log_message(self, *args):
        pass

    @classmethod
    def settle(cls, seconds=10):
        """Waits until no answer is being sent: curl.exe may be done with a body before the
        answer is counted."""
        deadline = time.time() + seconds
        while cls.busy and time.time() < deadline:
            time.sleep(0.01)

    def do_GET(self):
        local = self.translate_path(self.path)
        if not os.path.isfile(local):
            return super().do_GET()
        with RangeHandler.lock:
            RangeHandler.busy += 1
            cut = RangeHandler.cuts.pop(self.path, None)
        length = os.path.getsize(local)
        # Only the open range curl.exe -C - asks for; any other form is answered as by a server
        # that ignores ranges, with the whole file.
        asked = re.fullmatch(r"bytes=(\d+)-", (self.headers.get("Range") or "").strip())
        first = int(asked.group(1)) if asked else 0
        status, sent = 200, 0
        try:
            if first >= length and asked:
                status = 416
                self.send_response(status)
                self.send_header("Content-Range", "bytes */%d" % length)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            status = 206 if asked else 200
            self.send_response(status)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(length - first))
            if asked:
                self.send_header("Content-Range", "bytes %d-%d/%d" % (first, length - 1, length))
            self.end_headers()
            with open(local, "rb") as source:
                source.seek(first)
                while True:
                    size = 1 << 16 if cut is None else min(1 << 16, cut - sent)
                    chunk = source.read(size) if size > 0 else b""
                    if not chunk:
                        break
                    self.wfile.write(chunk)
                    sent += len(chunk)
            if cut is not None:
                self.close_connection = True
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
        finally:
            with RangeHandler.lock:
                RangeHandler.answers.append((self.path, first, sent, status))
                RangeHandler.busy -= 1


def start_server(site, handler_class=QuietHandler):
    handler = lambda *a, **k: handler_class(*a, directory=site, **k)  # noqa: E731
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "http://127.0.0.1:%d" % server.server_address[1]


# ---------------------------------------------------------------------------------------------
# A display for the progress window


def start_xvfb(log_path, seconds=20):
    """An Xvfb of the bench's own, on a display number it finds free itself (-displayfd), so
    that it never takes one another program uses: the process and its display, ":N"."""
    reader, writer = os.pipe()
    log = open(log_path, "wb")
    try:
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(writer), "-screen", "0", "1024x768x24",
                                 "-nolisten", "tcp"], stdin=DEVNULL, stdout=log, stderr=log,
                                pass_fds=(writer,))
    finally:
        os.close(writer)
        log.close()
    # Xvfb writes the number once it takes connections.
    answer = b""
    deadline = time.time() + seconds
    try:
        while not answer.endswith(b"\n") and time.time() < deadline and xvfb.poll() is None:
            if select.select([reader], [], [], 0.1)[0]:
                chunk = os.read(reader, 64)
                if not chunk:
                    break
                answer += chunk
    finally:
        os.close(reader)
    if not answer.strip().isdigit():
        stop_process(xvfb)
        with open(log_path, errors="replace") as log:
            said = log.read().strip().splitlines()[-1:] or ["nothing"]
        raise Failed("Xvfb gave no display number (it said: %s)" % said[0])
    return xvfb, ":" + answer.strip().decode()


def stop_process(process, seconds=10):
    # SIGTERM first: an Xvfb that is killed leaves its lock file, and its number stays taken.
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(seconds)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def restart_wineserver(wine, env):
    """The prefix's wineserver ended and a warm one started anew with `env`. Wine's desktop
    keeps the display of the wineserver's first program, so a display given or taken away
    needs a new wineserver. Its services inherit the first program's streams: /dev/null."""
    quiet = dict(env=env, stdin=DEVNULL, stdout=DEVNULL, stderr=DEVNULL)
    subprocess.run(["wineserver", "-k"], **quiet)
    subprocess.run(["wineserver", "-w"], **quiet)
    subprocess.run(["wineserver", "-p"], **quiet)
    subprocess.run([wine, "cmd", "/c", "exit"], **quiet)


class WindowWatch:
    """Looks at an X display's windows from a thread of its own, every `period` seconds from
    start() to stop(): whether a window named `prefix` + something was there at all, whether
    one was shown (mapped), and the words after the prefix that a shown one bore, in the order
    first seen. `xwininfo -root -tree` lists every window with its name."""

    def __init__(self, display, prefix, period=0.1):
        self.env = dict(os.environ, DISPLAY=display)
        self.prefix = prefix
        self.period = period
        self.pattern = re.compile(r'^\s*(0x[0-9a-f]+) "%s([^"]*)"' % re.escape(prefix), re.M)
        self.thread = None

    def start(self):
        self.present = False
        self.shown = []  # the words after the prefix of a shown window, first seen first
        self.failure = None
        self.viewable = set()  # the ids of windows seen shown
        self.finish = threading.Event()
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def stop(self):
        self.finish.set()
        self.thread.join()

    def xwininfo(self, *argv):
        return subprocess.run(["xwininfo"] + list(argv), env=self.env, stdin=DEVNULL,
                              stdout=subprocess.PIPE, stderr=DEVNULL, text=True,
                              errors="replace").stdout

    def watch(self):
        try:
            while True:
                for window, words in self.pattern.findall(self.xwininfo("-root", "-tree")):
                    self.present = True
                    # A window is made hidden and shown only after its delay: a window that is
                    # there counts as seen once the server has it mapped.
                    if window not in self.viewable:
                        if "Map State: IsViewable" not in self.xwininfo("-id", window):
                            continue
                        self.viewable.add(window)
                    if words not in self.shown:
                        self.shown.append(words)
                if self.finish.wait(self.period):
                    return
        except Exception as error:  # noqa: BLE001 -- said by the check after the run
            self.failure = "the watch of the display failed: %s" % error


# ---------------------------------------------------------------------------------------------


# The parts of the benchmark, in the order they run and print.
PARTS = ("copy", "removal", "pass", "update", "delta", "resume", "progress", "journal",
         "removal400", "putback", "rollout", "wait")
# The parts that time the releases publish.sh makes (with their manifests): the journal and the
# manifests against another build, a release that drops 400 files, a put-back after a failed
# start, and a rollout that keeps the client waiting.
RELEASE_PARTS = ("journal", "removal400", "putback", "rollout")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build's bin folder")
    parser.add_argument("--tools", required=True, help="folder with curl.exe and 7za.exe")
    parser.add_argument("--work", required=True, help="scratch folder, emptied first")
    parser.add_argument("--runs", type=int, default=5, help="timed runs per figure")
    parser.add_argument("--update-runs", type=int, default=3, help="timed runs of a full update, of the delta,"
                        " of the resumed download, of the update with the progress window, of the"
                        " journal's, of the removal of 400 files and of the put-back")
    parser.add_argument("--files", type=int, default=4000)
    parser.add_argument("--folders", type=int, default=300)
    parser.add_argument("--seed", type=int, default=20261214)
    parser.add_argument("--only", help="the parts to run, comma-separated, of %s; all of them"
                        " by default" % ", ".join(PARTS))
    parser.add_argument("--baseline", help="an updater.exe of another build (an earlier commit's),"
                        " timed side by side with this build's in the pass with no update, the"
                        " full update and the journal's")
    args = parser.parse_args()
    parts = PARTS if args.only is None else [part.strip() for part in args.only.split(",")]
    unknown = [part for part in parts if part not in PARTS]
    if unknown or not parts:
        parser.error("--only takes parts of %s, not %s" % (", ".join(PARTS), args.only))

    wine = shutil.which("wine")
    sign_script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts",
                               "sign-package.sh")
    publish_script = os.path.join(os.path.dirname(sign_script), "publish.sh")
    bin_dir = os.path.abspath(args.bin)
    work = os.path.abspath(args.work)
    rounds = args.runs
    started = time.time()
    load_before = os.getloadavg()

    def note(text):
        print("bench: [%4.0f s] %s" % (time.time() - started, text), file=sys.stderr, flush=True)

    def winexe(name):
        return os.path.join(bin_dir, name)

    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    tree_root = os.path.join(work, "release")
    note("writing the release tree")
    tree = make_release_tree(tree_root, args.seed, args.files, args.folders)
    rows = []  # (label, median, spread, remark); a label alone is a heading

    # Before each timed run everything written so far is flushed (os.sync), so that no run
    # pays for writing back what an earlier one wrote. What a run deletes was written after
    # that flush, as Temp is written by the extraction just before it is removed.
    def fresh(path):
        def prepare():
            shutil.rmtree(path, ignore_errors=True)
            os.sync()
        return prepare

    def copied(path):
        return lambda: None if tree_matches(path, tree) else "the copy is not complete"

    def gone(path):
        return lambda: "the folder is still there" if os.path.lexists(path) else None

    # -- Installation copy, each run into a target that does not exist yet ------------------
    if "copy" in parts:
        target = os.path.join(work, "target")
        src_w, dst_w = windows_path(tree_root), windows_path(target)
        copy_ours = Contender("CopyFolder", [[wine, winexe("bench_copy.exe"), src_w, dst_w]],
                              fresh(target), copied(target))
        copy_xcopy = Contender("xcopy", [[wine, "xcopy", src_w, dst_w, "/E", "/Y", "/I"]],
                               fresh(target), copied(target))
        copy_cp = Contender("cp -r", [["cp", "-r", tree_root, target]], fresh(target), copied(target))

        # Wine's robocopy may be a stub that copies nothing: try it on a small tree first.
        probe_src, probe_dst = os.path.join(work, "probe-src"), os.path.join(work, "probe-dst")
        os.makedirs(os.path.join(probe_src, "sub"))
        with open(os.path.join(probe_src, "sub", "f.txt"), "w") as out:
            out.write("probe")
        probe = subprocess.run([wine, "robocopy", windows_path(probe_src), windows_path(probe_dst),
                                "/E"], stdin=DEVNULL, stdout=DEVNULL, stderr=DEVNULL)
        robocopy_works = probe.returncode < 8 and os.path.isfile(os.path.join(probe_dst, "sub", "f.txt"))
        copy_contenders = [copy_ours, copy_xcopy, copy_cp]
        if robocopy_works:
            copy_robocopy = Contender("robocopy", [[wine, "robocopy", src_w, dst_w, "/E"]],
                                      fresh(target), copied(target))
            copy_contenders.insert(2, copy_robocopy)
        note("installation copy: %s" % ", ".join(c.label for c in copy_contenders))
        compare(copy_contenders, rounds, note)
        shutil.rmtree(target, ignore_errors=True)

        # The same with nothing to copy: what starting a Windows program under Wine costs alone.
        empty = os.path.join(work, "empty")
        os.makedirs(empty)
        empty_w = windows_path(empty)
        start_ours = Contender("CopyFolder, empty", [[wine, winexe("bench_copy.exe"), empty_w, dst_w]],
                               fresh(target))
        start_xcopy = Contender("xcopy, empty", [[wine, "xcopy", empty_w, dst_w, "/E", "/Y", "/I"]],
                                fresh(target))
        note("start-up alone: an empty folder")
        compare([start_ours, start_xcopy], rounds, note)
        shutil.rmtree(target, ignore_errors=True)

    # -- Removal of the same tree, each run of a fresh native copy ---------------------------
    if "removal" in parts:
        doomed = os.path.join(work, "doomed")

        def lay_copy():
            shutil.rmtree(doomed, ignore_errors=True)
            os.sync()
            subprocess.run(["cp", "-r", tree_root, doomed], check=True)

        delete_ours = Contender("DeleteFolder", [[wine, winexe("bench_delete.exe"), windows_path(doomed)]],
                                lay_copy, gone(doomed))
        delete_rmdir = Contender("rmdir", [[wine, "cmd", "/c", "rmdir", "/s", "/q", windows_path(doomed)]],
                                 lay_copy, gone(doomed))
        delete_rm = Contender("rm -rf", [["rm", "-rf", doomed]], lay_copy, gone(doomed))
        note("removal: DeleteFolder, rmdir /s /q, rm -rf")
        compare([delete_ours, delete_rmdir, delete_rm], rounds, note)

    # -- Program folders served over loopback HTTP -------------------------------------------
    site = os.path.join(work, "site")
    os.makedirs(os.path.join(site, "current"))
    os.makedirs(os.path.join(site, "newer"))
    server, base = start_server(site)

    def program_folder(name, extra=()):
        folder = os.path.join(work, name)
        os.makedirs(folder)
        for program in ("updater.exe", "Tallowmere.exe") + tuple(extra):
            shutil.copy2(winexe(program), folder)
        for tool in ("curl.exe", "7za.exe"):
            shutil.copy2(os.path.join(args.tools, tool), folder)
        # The other build's updater lies beside this one under a name of its own: both work on
        # the same program folder.
        if args.baseline:
            shutil.copy2(args.baseline, os.path.join(folder, "updater-baseline.exe"))
        return folder

    def write_ini(path, text):
        with open(path, "w", newline="") as out:
            out.write(text.replace("\n", "\r\n"))

    def starts(folder):
        try:
            with open(os.path.join(folder, "Tallowmere.log"), "rb") as log:
                return log.read().count(b"started")
        except OSError:
            return 0

    def started_application(folder, before):
        # The updater does not wait for the application: give it a moment to log its start,
        # untimed, so that it is not still running during the next run.
        deadline = time.time() + 10
        while time.time() < deadline:
            if starts(folder) > before[0]:
                before[0] = starts(folder)
                return None
            time.sleep(0.01)
        return "Tallowmere.exe was not started"

    if "pass" in parts:
        # A pass that finds no update: the whole updater.exe run against what it does for the user
        # on such a run, done directly: curl.exe for server.ini, then Tallowmere.exe.
        quiet = program_folder("quiet")
        write_ini(os.path.join(site, "current", "server.ini"), "[upgrade]\nver=2\nurl=%s/current/none.zip\n" % base)
        write_ini(os.path.join(quiet, "client.ini"), "[air]\nurl=%s/current/server.ini\n[upgrade]\nver=2\n" % base)
        quiet_starts = [starts(quiet)]
        pass_updater = Contender("updater.exe", [[wine, os.path.join(quiet, "updater.exe")]],
                                 check=lambda: started_application(quiet, quiet_starts), cwd=quiet)
        pass_direct = Contender("curl.exe + Tallowmere.exe",
                                [[wine, os.path.join(quiet, "curl.exe"), "-o",
                                  windows_path(os.path.join(quiet, "server.ini")), base + "/current/server.ini"],
                                 [wine, os.path.join(quiet, "Tallowmere.exe")]],
                                check=lambda: started_application(quiet, quiet_starts), cwd=quiet)
        pass_baseline = Contender("updater.exe of the baseline build",
                                  [[wine, os.path.join(quiet, "updater-baseline.exe")]],
                                  check=lambda: started_application(quiet, quiet_starts), cwd=quiet)
        note("pass with no update")
        compare([pass_updater, pass_direct] + ([pass_baseline] if args.baseline else []), rounds * 2,
                note)
        if [r for r in QuietHandler.requests if "none.zip" in r]:
            raise Failed("the pass with no update asked for the package")

    # The publisher's key: client.ini holds its public half, and the updater takes only what it
    # signed.
    if any(part in parts for part in ("update", "delta", "resume", "progress") + RELEASE_PARTS):
        key = os.path.join(work, "release-key.pem")
        if os.path.exists(key):
            os.remove(key)
        subprocess.run(["bash", sign_script, "--new-key", key], check=True, stdin=DEVNULL)
        pubkey_line = subprocess.run(["bash", sign_script, "--public", key], check=True, stdin=DEVNULL,
                                     stdout=subprocess.PIPE, text=True).stdout.strip()

    # The release as a signed full package: the full update, the resumed download and the
    # update with the progress window fetch it.
    if "update" in parts or "resume" in parts or "progress" in parts:
        note("packing the release")
        full_package = os.path.join(site, "newer", "release-2.zip")
        zip_tree(tree_root, tree, full_package)
        package_bytes = os.path.getsize(full_package)
        # Signed as a publisher signs it: the updater checks the statement and the package's SHA-256.
        signed = subprocess.run(["bash", sign_script, key, full_package, "2"],
                                check=True, stdin=DEVNULL, stdout=subprocess.PIPE, text=True).stdout
        signed = "\n".join(line for line in signed.splitlines() if not line.startswith("ver="))
        write_ini(os.path.join(site, "newer", "server.ini"),
                  "[upgrade]\nver=2\nurl=%s/newer/release-2.zip\n%s\n" % (base, signed))

    if "update" in parts:
        # A full update of the release: the whole updater.exe run, and bench_update.exe, which
        # takes the same steps with the performance counter read between them.
        full = program_folder("full", extra=("bench_update.exe",))
        subprocess.run(["cp", "-r", tree_root + "/.", full], check=True)  # the installed release
        full_starts = [starts(full)]
        split_file = os.path.join(work, "split.txt")
        splits = []

        def reset_full():
            write_ini(os.path.join(full, "client.ini"),
                      "[air]\nurl=%s/newer/server.ini\n[upgrade]\nver=1\n%s\n" % (base, pubkey_line))
            shutil.rmtree(os.path.join(full, "Temp"), ignore_errors=True)
            for leftover in (os.path.join(full, "updater.download.zip"),
                             os.path.join(full, "release-2.zip"), os.path.join(full, "server.ini"), split_file):
                if os.path.exists(leftover):
                    os.remove(leftover)
            os.sync()

        def installed():
            with open(os.path.join(full, "client.ini"), "rb") as ini:
                if b"ver=2" not in ini.read():
                    return "client.ini does not hold the new version"
            if os.path.exists(os.path.join(full, "Temp")) or os.path.exists(os.path.join(full, "updater.download.zip")):
                return "Temp or the package was left behind"
            if not tree_matches(full, tree):
                return "the release is not installed whole"
            return None

        def updater_installed():
            return installed() or started_application(full, full_starts)

        def split_reader(into):
            def read():
                problem = installed()
                if problem:
                    return problem
                steps = {}
                with open(split_file) as lines:
                    for line in lines:
                        name, value = line.split()
                        steps[name] = steps.get(name, 0.0) + float(value) / 1000.0
                into.append(steps)
                return None
            return read

        copy_splits, rollback_splits = [], []

        update_updater = Contender("updater.exe", [[wine, os.path.join(full, "updater.exe")]],
                                   reset_full, updater_installed, cwd=full)
        update_split = Contender("bench_update.exe",
                                 [[wine, os.path.join(full, "bench_update.exe"), windows_path(split_file)]],
                                 reset_full, split_reader(splits), cwd=full)
        # The same steps with the plain copy of before in place of the installation's transaction,
        # and with the transaction rolled back once before it is done.
        update_copy = Contender("bench_update.exe copy",
                                [[wine, os.path.join(full, "bench_update.exe"), windows_path(split_file),
                                  "copy"]],
                                reset_full, split_reader(copy_splits), cwd=full)
        update_rollback = Contender("bench_update.exe rollback",
                                    [[wine, os.path.join(full, "bench_update.exe"),
                                      windows_path(split_file), "rollback"]],
                                    reset_full, split_reader(rollback_splits), cwd=full)
        update_baseline = Contender("updater.exe of the baseline build",
                                    [[wine, os.path.join(full, "updater-baseline.exe")]],
                                    reset_full, updater_installed, cwd=full)
        note("full update")
        compare([update_updater, update_split, update_copy, update_rollback]
                + ([update_baseline] if args.baseline else []), args.update_runs, note)

    # -- A delta against the full package ----------------------------------------------------
    # Release 2 is the installed release with three files changed, about 2% of its bytes
    # together, and a small one added, published with scripts/publish.sh as a signed package and
    # a delta from release 1. The same updater.exe at version 1 then runs against server.ini as
    # published, and takes the delta, and against the same without its [delta.1] section, and
    # takes the full package: turn about, each run from the program folder holding release 1
    # again, and checked afterwards for the way it took.
    if "delta" in parts:
        note("publishing release 2 with a delta from release 1")
        release_1 = os.path.join(work, "release-1")
        release_2 = os.path.join(work, "release-2")
        # Hard links: the two releases share the files they have the same, and the tree is not
        # written twice more.
        subprocess.run(["cp", "-al", tree_root, release_1], check=True)
        shutil.copy2(winexe("Tallowmere.exe"), release_1)  # a release holds the application
        subprocess.run(["cp", "-al", release_1, release_2], check=True)
        changed = pick_changed_files(tree["listing"], 0.02)
        changed_data = {rel: changed_bytes(args.seed, rel, tree["listing"][rel]) for rel in changed}
        changed_share = sum(len(data) for data in changed_data.values()) / tree["bytes"]
        for rel, data in changed_data.items():
            replace_file(os.path.join(release_2, rel), data)
        added = tree["dirs"][0] + "/notes-2.txt"
        added_data = b"What is new in release 2.\r\n" * 100
        replace_file(os.path.join(release_2, added), added_data)
        tree_2 = dict(tree, listing=dict(tree["listing"]))
        tree_2["listing"][added] = len(added_data)

        published = os.path.join(site, "delta")
        done = subprocess.run(["bash", publish_script, release_2, "2", base + "/delta", published,
                               "--key", key, "--from", "1=" + release_1],
                              stdin=DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if done.returncode != 0:
            raise Failed("publish.sh exited %d: %s" % (done.returncode, done.stderr.strip()))
        package_path = os.path.join(published, "release-2.zip")
        delta_path = os.path.join(published, "release-2-from-1.zip")
        for path in (package_path, delta_path, os.path.join(published, "server.ini")):
            if not os.path.isfile(path):
                raise Failed("publish.sh wrote no %s" % os.path.basename(path))
        # The delta is timed as the delta of these four files: one that held more or fewer would
        # time something else.
        with zipfile.ZipFile(delta_path) as archive:
            delta_files = sorted(info.filename for info in archive.infolist() if not info.is_dir())
        if delta_files != sorted(changed + [added]):
            raise Failed("publish.sh's delta holds %s, not the files that changed and the one added"
                         " (%s)" % (", ".join(delta_files) or "no file", ", ".join(sorted(changed + [added]))))
        delta_bytes = os.path.getsize(delta_path)
        full_bytes = os.path.getsize(package_path)
        # The same server.ini without its [delta.1] section: no delta from version 1 on offer.
        with open(os.path.join(published, "server.ini"), newline="") as ini:
            lines = ini.read().splitlines()
        if "[delta.1]" not in lines:
            raise Failed("publish.sh's server.ini has no [delta.1] section")
        kept, section = [], None
        for line in lines:
            if line.startswith("["):
                section = line
            if section != "[delta.1]":
                kept.append(line)
        write_ini(os.path.join(published, "server-full.ini"), "\n".join(kept) + "\n")

        def update_from(name, label, server_ini, source, wanted, unwanted):
            """updater.exe in a program folder of its own holding release 1, against
            `server_ini`: it must install release 2 from `source`, having asked for `wanted`
            and not for `unwanted`."""
            folder = program_folder(name)
            subprocess.run(["cp", "-r", release_1 + "/.", folder], check=True)  # release 1 installed
            folder_starts = [starts(folder)]
            asked_from = [0]

            def path(rel):
                return os.path.join(folder, rel)

            def prepare():
                write_ini(path("client.ini"), "[air]\nurl=%s/delta/%s\n[upgrade]\nver=1\nlog=1\n%s\n"
                          % (base, server_ini, pubkey_line))
                for leftover in ("Temp", "updater.backup", "updater.backup.done"):
                    shutil.rmtree(path(leftover), ignore_errors=True)
                for leftover in ("server.ini", "updater.log", "updater.download.zip",
                                 "updater.download.list", added):
                    if os.path.lexists(path(leftover)):
                        os.remove(path(leftover))
                for rel in changed:  # release 1's bytes back where release 2 put its own
                    shutil.copy2(os.path.join(release_1, rel), path(rel))
                asked_from[0] = len(QuietHandler.requests)
                os.sync()

            def check():
                try:
                    with open(path("updater.log"), encoding="latin-1") as log:
                        log_lines = log.read().splitlines()
                except OSError:
                    return "no updater.log"
                done_line = "install: done, version 2 recorded, from " + source
                if not any(line.endswith(done_line) for line in log_lines):
                    # What the run says it did instead: its last word on the installation.
                    said = [line for line in log_lines if " install: " in line or " dropped: " in line
                            or " delta: " in line] or log_lines[-1:] or ["nothing"]
                    return "updater.log does not say \"%s\" but: %s" % (done_line, said[-1])
                asked = QuietHandler.requests[asked_from[0]:]
                if "/delta/" + wanted not in asked or "/delta/" + unwanted in asked:
                    return ("the server was asked for %s, not for %s alone"
                            % (", ".join(asked) or "nothing", wanted))
                with open(path("client.ini"), "rb") as ini:
                    if b"ver=2" not in ini.read():
                        return "client.ini does not hold version 2"
                for leftover in ("Temp", "updater.download.zip", "updater.backup", "updater.backup.done"):
                    if os.path.lexists(path(leftover)):
                        return "%s was left behind" % leftover
                if not tree_matches(folder, tree_2) or not holds(path(added), added_data):
                    return "release 2 is not installed whole"
                for rel, data in changed_data.items():
                    if not holds(path(rel), data):
                        return "%s does not hold release 2's bytes" % rel
                return started_application(folder, folder_starts)

            return Contender(label, [[wine, path("updater.exe")]], prepare, check, cwd=folder)

        delta_update = update_from("delta-client", "the update by the delta", "server.ini",
                                   "the delta from version 1", "release-2-from-1.zip", "release-2.zip")
        package_update = update_from("package-client", "the update by the full package",
                                     "server-full.ini", "the full package", "release-2.zip",
                                     "release-2-from-1.zip")
        note("delta against the full package")
        compare([delta_update, package_update], args.update_runs, note)

    # -- A download cut and resumed ----------------------------------------------------------
    # The full update's signed package, announced by a server of its own that takes range
    # requests and counts the bytes it sends. Run 1 has the package's answer cut at 60% of its
    # length: updater.exe ends at version 1 with the part kept under the package's digest.
    # Run 2 is served whole: updater.exe asks for the rest with a range request and installs.
    # Each pair in a program folder holding release 1 anew; a plain full update, from a folder
    # of its own with no part kept, runs beside it for the time. One file of the installed
    # release is zeroed first, so that the release found afterwards is the one installed.
    if "resume" in parts:
        resume_server, resume_base = start_server(site, RangeHandler)
        os.makedirs(os.path.join(site, "resume"))
        write_ini(os.path.join(site, "resume", "server.ini"),
                  "[upgrade]\nver=2\nurl=%s/newer/release-2.zip\n%s\n" % (resume_base, signed))
        package_url = "/newer/release-2.zip"
        digest = hashlib.sha256()
        with open(full_package, "rb") as source:
            for block in iter(lambda: source.read(1 << 20), b""):
                digest.update(block)
        partial_name = "updater.download.partial-" + digest.hexdigest()
        cut_at = package_bytes * 6 // 10
        marker = sorted(tree["listing"])[0]
        with open(os.path.join(tree_root, marker), "rb") as source:
            marker_data = source.read()
        done_line = "install: done, version 2 recorded, from the full package"

        def lay_folder(name):
            folder = os.path.join(work, name)
            shutil.rmtree(folder, ignore_errors=True)
            program_folder(name)
            subprocess.run(["cp", "-r", tree_root + "/.", folder], check=True)  # release 1 installed
            replace_file(os.path.join(folder, marker), bytes(len(marker_data)))
            write_ini(os.path.join(folder, "client.ini"), "[air]\nurl=%s/resume/server.ini\n[upgrade]\n"
                      "ver=1\nlog=1\n%s\n" % (resume_base, pubkey_line))
            os.sync()
            return folder

        def run_updater(label, folder):
            """One timed updater.exe run: its time and the answers to the package it got, as
            (first byte, body bytes sent, status)."""
            asked_from = len(RangeHandler.answers)
            seconds, done = run_timed([wine, os.path.join(folder, "updater.exe")], cwd=folder)
            RangeHandler.settle()
            if done.returncode != 0:
                raise Failed("%s: updater.exe exited %d" % (label, done.returncode))
            answers = [answer[1:] for answer in RangeHandler.answers[asked_from:] if answer[0] == package_url]
            return seconds, answers

        def version_of(folder):
            with open(os.path.join(folder, "client.ini"), "rb") as ini:
                found = re.search(rb"^ver=(\d+)", ini.read(), re.M)
            return int(found.group(1)) if found else None

        def log_of(folder):
            try:
                with open(os.path.join(folder, "updater.log"), encoding="latin-1") as log:
                    return log.read().splitlines()
            except OSError:
                return []

        def installed_problem(folder, starts_before):
            log_lines = log_of(folder)
            if not any(line.endswith(done_line) for line in log_lines):
                said = [line for line in log_lines if " install: " in line or " package: " in line
                        or " dropped: " in line] or log_lines[-1:] or ["nothing"]
                return "updater.log does not say \"%s\" but: %s" % (done_line, said[-1])
            if version_of(folder) != 2:
                return "client.ini does not hold version 2"
            for leftover in ("Temp", "updater.download.zip", "updater.backup", partial_name):
                if os.path.lexists(os.path.join(folder, leftover)):
                    return "%s was left behind" % leftover
            if not tree_matches(folder, tree) or not holds(os.path.join(folder, marker), marker_data):
                return "the release is not installed whole"
            return started_application(folder, starts_before)

        resume_rounds = []  # per round: run 1's and run 2's bytes and times, the plain update's time
        for index in range(args.update_runs):
            note("resumed download: round %d of %d" % (index + 1, args.update_runs))
            folder = lay_folder("resume-client")
            folder_starts = [starts(folder)]
            partial = os.path.join(folder, partial_name)

            # Run 1: the package's answer cut at 60% of it.
            RangeHandler.cuts[package_url] = cut_at
            cut_seconds, answers = run_updater("the cut run", folder)
            RangeHandler.cuts.pop(package_url, None)
            if len(answers) != 1 or answers[0][0] != 0 or answers[0][1] != cut_at:
                raise Failed("the cut run: the server's answers to the package were %s (first byte,"
                             " bytes sent, status), not one from byte 0 cut at %d bytes" % (answers, cut_at))
            sent_1 = answers[0][1]
            if version_of(folder) != 1:
                raise Failed("the cut run: client.ini holds version %s, not 1" % version_of(folder))
            if not os.path.isfile(partial):
                raise Failed("the cut run: no %s was kept (updater.log: %s)"
                             % (partial_name, (log_of(folder) or ["nothing"])[-1]))
            kept = os.path.getsize(partial)
            if kept != sent_1:
                raise Failed("the cut run: %s holds %d bytes, the server sent %d" % (partial_name, kept, sent_1))
            problem = started_application(folder, folder_starts)
            if problem:
                raise Failed("the cut run: %s" % problem)

            # Run 2: served whole, ranges answered.
            resumed_seconds, answers = run_updater("the resumed run", folder)
            if len(answers) != 1 or answers[0][0] != kept or answers[0][2] != 206:
                raise Failed("the resumed run: the server's answers to the package were %s (first"
                             " byte, bytes sent, status), not one range from byte %d" % (answers, kept))
            sent_2 = answers[0][1]
            resumed_line = "resumed from %d bytes: curl.exe exit code 0" % kept
            if not any(resumed_line in line for line in log_of(folder)):
                raise Failed("the resumed run: updater.log does not say \"%s\"" % resumed_line)
            problem = installed_problem(folder, folder_starts)
            if problem:
                raise Failed("the resumed run: %s" % problem)
            shutil.rmtree(folder)

            # A plain full update, no part kept.
            plain = lay_folder("resume-plain")
            plain_starts = [starts(plain)]
            plain_seconds, answers = run_updater("the plain full update", plain)
            if len(answers) != 1 or answers[0][:2] != (0, package_bytes):
                raise Failed("the plain full update: the server's answers to the package were %s"
                             " (first byte, bytes sent, status), not one of the whole package" % answers)
            problem = installed_problem(plain, plain_starts)
            if problem:
                raise Failed("the plain full update: %s" % problem)
            shutil.rmtree(plain)
            resume_rounds.append({"kept": kept, "sent_1": sent_1, "sent_2": sent_2,
                                  "cut": cut_seconds, "resumed": resumed_seconds, "plain": plain_seconds})
        resume_server.shutdown()

    # -- The progress window -----------------------------------------------------------------
    # The full update of the release with [upgrade] progress=1 in client.ini against the same
    # update without it: one program folder holding release 1, prepared anew before each run,
    # client.ini with the setting or without it, log=1 in both; a warm-up round, then turn
    # about, the side that goes first changed each round. The window needs an X display: an
    # Xvfb of the bench's own, and a wineserver started anew on it, for both sides alike, so
    # that the setting alone differs. A thread looks at the display's windows during every run:
    # a run with the setting must have shown "Tallowmere: <step>", one without no such window.
    if "progress" in parts:
        for tool in ("Xvfb", "xwininfo"):
            if not shutil.which(tool):
                raise Failed("the progress window needs %s (packages xvfb and x11-utils)" % tool)
        note("progress window: starting Xvfb and a wineserver on it")
        xvfb, display = start_xvfb(os.path.join(work, "xvfb.log"))
        os.environ["DISPLAY"] = display
        try:
            restart_wineserver(wine, os.environ)
            # Without a window manager, Wine waits up to 2 s for one to acknowledge a "managed"
            # window it destroys; Xvfb has none, and the window goes just before the application
            # starts, so every run with it would pay for that wait, as no run on a desktop with a
            # window manager does. Unmanaged windows are drawn and destroyed by Wine alone.
            done = subprocess.run([wine, "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v",
                                   "Managed", "/d", "N", "/f"],
                                  stdin=DEVNULL, stdout=DEVNULL, stderr=DEVNULL)
            if done.returncode != 0:
                raise Failed("wine reg add of the X11 driver's Managed value exited %d" % done.returncode)

            shown = program_folder("progress")
            subprocess.run(["cp", "-r", tree_root + "/.", shown], check=True)  # release 1 installed
            shown_starts = [starts(shown)]
            installed_line = "install: done, version 2 recorded, from the full package"

            def shown_path(rel):
                return os.path.join(shown, rel)

            def progress_side(label, setting):
                watch = WindowWatch(display, "Tallowmere: ")
                steps = []  # per run, warm-up first: the words the window was shown with

                def prepare():
                    write_ini(shown_path("client.ini"), "[air]\nurl=%s/newer/server.ini\n[upgrade]\n"
                              "ver=1\nlog=1\n%s%s\n" % (base, setting, pubkey_line))
                    for leftover in ("Temp", "updater.backup", "updater.backup.done"):
                        shutil.rmtree(shown_path(leftover), ignore_errors=True)
                    for leftover in os.listdir(shown):
                        if (leftover in ("server.ini", "updater.log", "release-2.zip")
                                or leftover.startswith("updater.download")):
                            if os.path.isdir(shown_path(leftover)):
                                shutil.rmtree(shown_path(leftover))
                            else:
                                os.remove(shown_path(leftover))
                    os.sync()
                    watch.start()  # last, so that it looks at the run alone

                def check():
                    watch.stop()
                    if watch.failure:
                        return watch.failure
                    try:
                        with open(shown_path("updater.log"), encoding="latin-1") as log:
                            log_lines = log.read().splitlines()
                    except OSError:
                        return "no updater.log"
                    if not any(line.endswith(installed_line) for line in log_lines):
                        said = [line for line in log_lines if " install: " in line or " package: " in line
                                or " dropped: " in line] or log_lines[-1:] or ["nothing"]
                        return "updater.log does not say \"%s\" but: %s" % (installed_line, said[-1])
                    with open(shown_path("client.ini"), "rb") as ini:
                        version = re.search(rb"^ver=(\d+)", ini.read(), re.M)
                    if not version or version.group(1) != b"2":
                        return "client.ini does not hold version 2"
                    for leftover in ("Temp", "updater.download.zip", "updater.backup", "updater.backup.done"):
                        if os.path.lexists(shown_path(leftover)):
                            return "%s was left behind" % leftover
                    if not tree_matches(shown, tree):
                        return "the release is not installed whole"
                    if setting and not watch.shown:
                        return ("no window \"Tallowmere: ...\" was shown on %s during the run%s"
                                % (display, " (one was made, never shown)" if watch.present else ""))
                    if not setting and watch.present:
                        return "a window \"Tallowmere: %s\" was on %s during the run" % (
                            (watch.shown or ["..."])[0], display)
                    steps.append(list(watch.shown))
                    return started_application(shown, shown_starts)

                side = Contender(label, [[wine, shown_path("updater.exe")]], prepare, check, cwd=shown)
                side.steps = steps
                return side

            with_window = progress_side("updater.exe with progress=1", "progress=1\n")
            without_window = progress_side("updater.exe without progress=", "")
            for index in range(args.update_runs + 1):
                note("progress window: round %d of %d%s"
                     % (index, args.update_runs, " (warm-up)" if index == 0 else ""))
                order = [with_window, without_window] if index % 2 else [without_window, with_window]
                for side in order:
                    side.run(record=index > 0)
        finally:
            # The wineserver drawing on the display goes before the display, and a display-less
            # one takes its place, as scripts/bench.sh started it.
            del os.environ["DISPLAY"]
            subprocess.run(["wineserver", "-k"], stdin=DEVNULL, stdout=DEVNULL, stderr=DEVNULL)
            subprocess.run(["wineserver", "-w"], stdin=DEVNULL, stdout=DEVNULL, stderr=DEVNULL)
            stop_process(xvfb)
            restart_wineserver(wine, os.environ)
        shutil.rmtree(shown)

    # -- Releases as publish.sh makes them ---------------------------------------------------
    # The parts below install packages that scripts/publish.sh makes, signed and with the
    # release's updater.manifest at their top, from release folders of the benchmark tree (hard
    # links of it, with Tallowmere.exe), each into a program folder of its own that holds
    # release 1 and, as the last installation leaves it, release 1's manifest. Every run is
    # checked for what it claims (the log's line, the version, the files on disk, the
    # application's start), and one that did not do it stops the benchmark. The two sides of a
    # comparison run turn about, the one that goes first changed each round, after a warm-up.
    if any(part in parts for part in RELEASE_PARTS):
        part_loads = {}  # part -> load average (1 minute) at its start and at its end
        published = {}  # release folders published once, for the parts that share them
        done_line = "install: done, version 2 recorded, from the full package"
        marker = sorted(tree["listing"])[0]
        with open(os.path.join(tree_root, marker), "rb") as source:
            marker_data = source.read()

        def release_folder(name, drop=(), files=None):
            """A release folder: the tree (hard links) and Tallowmere.exe, without the files
            `drop` and the folders they alone filled, with `files` (path -> bytes) written in.
            The folders it lost, deepest first."""
            folder = os.path.join(work, name)
            shutil.rmtree(folder, ignore_errors=True)
            subprocess.run(["cp", "-al", tree_root, folder], check=True)
            shutil.copy2(winexe("Tallowmere.exe"), folder)
            emptied = []
            for rel in drop:
                os.remove(os.path.join(folder, rel))
                parent = os.path.dirname(rel)
                while parent and not os.listdir(os.path.join(folder, parent)):
                    os.rmdir(os.path.join(folder, parent))
                    emptied.append(parent)
                    parent = os.path.dirname(parent)
            for rel, data in (files or {}).items():
                replace_file(os.path.join(folder, rel), data)
            return folder, emptied

        def publish(release, version, name):
            out = os.path.join(site, name)
            shutil.rmtree(out, ignore_errors=True)
            done = subprocess.run(["bash", publish_script, release, str(version), base + "/" + name,
                                   out, "--key", key], stdin=DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True)
            if done.returncode != 0:
                raise Failed("publish.sh of %s exited %d: %s" % (name, done.returncode, done.stderr.strip()))
            package = os.path.join(out, "release-%d.zip" % version)
            with zipfile.ZipFile(package) as archive:
                if "updater.manifest" not in archive.namelist():
                    raise Failed("publish.sh's package of %s holds no updater.manifest" % name)
                manifest = archive.read("updater.manifest")
            return {"folder": out, "package": package, "manifest": manifest,
                    "bytes": os.path.getsize(package)}

        def manifest_of(folder):
            """The manifest publish.sh writes for a release folder: "<size> <sha256> <path>" per
            file, backslashes, UTF-8, sorted by those bytes, after the format's line."""
            lines = []
            for top, _, names in os.walk(folder):
                for file_name in names:
                    path = os.path.join(top, file_name)
                    digest = hashlib.sha256()
                    with open(path, "rb") as source:
                        for block in iter(lambda: source.read(1 << 20), b""):
                            digest.update(block)
                    rel = os.path.relpath(path, folder).replace(os.sep, "\\")
                    lines.append((rel.encode("utf-8"), os.path.getsize(path), digest.hexdigest()))
            lines.sort()
            return b"updater.exe release manifest, format 1\n" + b"".join(
                b"%d %s %s\n" % (size, digest.encode("ascii"), rel) for rel, size, digest in lines)

        def installed_folder(name, release):
            folder = program_folder(name)
            subprocess.run(["cp", "-r", release + "/.", folder], check=True)  # release 1 installed
            return folder

        def is_leftover(name):
            return (name == "Temp" or name.startswith("updater.backup")
                    or name.startswith("updater.download") or name.startswith("updater.exe.")
                    or (name.startswith("release-") and name.endswith(".zip")))

        def clear_folder(folder):
            """What an earlier run left or wrote, gone: its log, server.ini, the failed versions,
            the installed manifest (each run's own is written after)."""
            for name in os.listdir(folder):
                if is_leftover(name) or name in ("server.ini", "updater.log", "updater.failed",
                                                 "updater.manifest", "Tallowmere.behaviour"):
                    path = os.path.join(folder, name)
                    if os.path.isdir(path) and not os.path.islink(path):
                        shutil.rmtree(path)
                    else:
                        os.remove(path)

        def leftovers(folder):
            return [name for name in os.listdir(folder) if is_leftover(name)]

        def write_bytes(path, data):
            with open(path, "wb") as out:
                out.write(data)

        def client_version(folder):
            with open(os.path.join(folder, "client.ini"), "rb") as ini:
                found = re.search(rb"^ver=(\d+)", ini.read(), re.M)
            return int(found.group(1)) if found else None

        def run_log(folder):
            try:
                with open(os.path.join(folder, "updater.log"), encoding="latin-1") as log:
                    return log.read().splitlines()
            except OSError:
                return []

        def said_instead(lines):
            said = [line for line in lines if any(word in line for word in (
                " install: ", " dropped: ", " versions: ", " rollout", " probation: ", " remove: ",
                " recover: "))] or lines[-1:] or ["nothing"]
            return said[-1]

        def log_time(line):
            # The log's lines begin "YYYY-MM-DD hh:mm:ss.mmm", the local time.
            return datetime.strptime(line[:23], "%Y-%m-%d %H:%M:%S.%f").timestamp()

        def log_gap(lines, first, second):
            """Seconds from the log's first line holding `first` to the next one holding
            `second`."""
            begin = next((index for index, line in enumerate(lines) if first in line), None)
            if begin is None:
                raise Failed("updater.log has no line with \"%s\"" % first)
            end = next((line for line in lines[begin:] if second in line), None)
            if end is None:
                raise Failed("updater.log has no line with \"%s\" after \"%s\"" % (second, first))
            return log_time(end) - log_time(lines[begin])

        # The steps of an update as its log's lines bound them.
        update_steps = (
            ("download of server.ini and the package", "run: ", "package: "),
            ("check of the signed release (signature, length, SHA-256)", "package: ", "signature: "),
            ("extraction into Temp (7za.exe)", "signature: ", "extract: "),
            ("installation (wait, plan, journal, moves, removals, Temp and backup removed, version)",
             "extract: ", "install: done"))

        def step_times(logs, first, second):
            """The step's seconds in each timed run's log (the warm-up's left out), or None when a
            log lacks one of its lines (another build's log may word them otherwise)."""
            try:
                return [log_gap(lines, first, second) for lines in logs[1:]]
            except Failed:
                return None

        def turn_about(sides, rounds, title):
            for index in range(rounds + 1):
                note("%s: round %d of %d%s" % (title, index, rounds, " (warm-up)" if index == 0 else ""))
                for side in (sides if index % 2 else sides[::-1]):
                    side.run(record=index > 0)

        def journal_release():
            """Release 2: the tree and Tallowmere.exe, published whole; release 1 is the same
            folder (its files are all replaced, with the same bytes but one)."""
            if "journal" not in published:
                note("publishing release 2 of the tree (publish.sh, signed)")
                folder, _ = release_folder("journal-release")
                published["journal"] = (folder, publish(folder, 2, "journal"))
            return published["journal"]

    # -- The journal and the manifests against another build ---------------------------------
    # The full update of release 2 (publish.sh's package, with its manifest) over release 1
    # (with release 1's manifest), by this build and by the baseline build, in one program
    # folder prepared anew before each run: one file of the installed release zeroed, so that
    # the file found afterwards is the one installed.
    if "journal" in parts:
        load_start = os.getloadavg()[0]
        release_j, published_j = journal_release()
        folder_j = installed_folder("journal-client", release_j)
        starts_j = [starts(folder_j)]
        journal_logs = {True: [], False: []}  # each build's log of each run, warm-up first

        def prepare_journal():
            clear_folder(folder_j)
            write_ini(os.path.join(folder_j, "client.ini"), "[air]\nurl=%s/journal/server.ini\n"
                      "[upgrade]\nver=1\nlog=1\n%s\n" % (base, pubkey_line))
            write_bytes(os.path.join(folder_j, "updater.manifest"), published_j["manifest"])
            replace_file(os.path.join(folder_j, marker), bytes(len(marker_data)))
            os.sync()

        def check_journal(ours):
            def check():
                lines = run_log(folder_j)
                if ours and not any(line.endswith(done_line) for line in lines):
                    return "updater.log does not say \"%s\" but: %s" % (done_line, said_instead(lines))
                if client_version(folder_j) != 2:
                    return "client.ini holds version %s, not 2" % client_version(folder_j)
                if leftovers(folder_j):
                    return "%s left behind" % ", ".join(leftovers(folder_j))
                if not tree_matches(folder_j, tree) or not holds(os.path.join(folder_j, marker), marker_data):
                    return "the release is not installed whole"
                if ours and not holds(os.path.join(folder_j, "updater.manifest"), published_j["manifest"]):
                    return "the installed updater.manifest is not release 2's"
                journal_logs[ours].append(lines)
                return started_application(folder_j, starts_j)
            return check

        journal_ours = Contender("updater.exe", [[wine, os.path.join(folder_j, "updater.exe")]],
                                 prepare_journal, check_journal(True), cwd=folder_j)
        journal_sides = [journal_ours]
        if args.baseline:
            journal_landed = Contender("updater.exe of the baseline build",
                                       [[wine, os.path.join(folder_j, "updater-baseline.exe")]],
                                       prepare_journal, check_journal(False), cwd=folder_j)
            journal_sides.append(journal_landed)
        turn_about(journal_sides, args.update_runs, "journal and manifests")
        part_loads["journal"] = (load_start, os.getloadavg()[0])

    # -- A release that drops 400 files --------------------------------------------------------
    # Release 2 is the tree less 400 of its files (the same ones each time, from the seed) and
    # the folders they alone filled; publish.sh's package of it is installed over release 1 in
    # one program folder, turn about: with release 1's manifest installed, which lists the 400
    # files (they are removed), and with release 2's own, which does not (they stay, as a
    # player's files would). The same package, the same files on disk before each run: the
    # installed manifest alone differs.
    if "removal400" in parts:
        load_start = os.getloadavg()[0]
        dropped = sorted(random.Random(args.seed + 400).sample(sorted(tree["listing"]),
                                                               min(400, args.files // 10)))
        note("publishing a release that drops 400 files")
        release_a, _ = release_folder("removal-release-1")
        release_b, emptied = release_folder("removal-release-2", drop=dropped)
        published_b = publish(release_b, 2, "removal")
        manifest_a = manifest_of(release_a)
        if manifest_of(release_b) != published_b["manifest"]:
            raise Failed("the manifest written here for release 2 differs from publish.sh's: release"
                         " 1's would not be the one publish.sh makes")
        if len(manifest_a.splitlines()) - len(published_b["manifest"].splitlines()) != len(dropped):
            raise Failed("release 1's manifest does not list %d files more than release 2's" % len(dropped))
        tree_b = dict(tree, listing={rel: size for rel, size in tree["listing"].items() if rel not in dropped},
                      dirs=[d for d in tree["dirs"] if d not in emptied])
        folder_r = installed_folder("removal-client", release_a)
        starts_r = [starts(folder_r)]
        removal_logs = {"drop": [], "keep": []}

        def prepare_removal(manifest):
            def prepare():
                clear_folder(folder_r)
                for rel in dropped:
                    path = os.path.join(folder_r, rel)
                    if not os.path.exists(path):
                        os.makedirs(os.path.dirname(path), exist_ok=True)
                        shutil.copy2(os.path.join(tree_root, rel), path)
                write_ini(os.path.join(folder_r, "client.ini"), "[air]\nurl=%s/removal/server.ini\n"
                          "[upgrade]\nver=1\nlog=1\n%s\n" % (base, pubkey_line))
                write_bytes(os.path.join(folder_r, "updater.manifest"), manifest)
                os.sync()
            return prepare

        def check_removal(side):
            def check():
                lines = run_log(folder_r)
                if not any(line.endswith(done_line) for line in lines):
                    return "updater.log does not say \"%s\" but: %s" % (done_line, said_instead(lines))
                removed = [line for line in lines if " remove: " in line]
                if client_version(folder_r) != 2:
                    return "client.ini holds version %s, not 2" % client_version(folder_r)
                if leftovers(folder_r):
                    return "%s left behind" % ", ".join(leftovers(folder_r))
                if not tree_matches(folder_r, tree_b):
                    return "release 2 is not installed whole"
                if not holds(os.path.join(folder_r, "updater.manifest"), published_b["manifest"]):
                    return "the installed updater.manifest is not release 2's"
                present = [rel for rel in dropped if os.path.lexists(os.path.join(folder_r, rel))]
                if side == "drop":
                    said = "remove: %d files and %d folders that the release no longer carries" % (
                        len(dropped), len(emptied))
                    if not any(line.endswith(said) for line in lines):
                        return "updater.log does not say \"%s\" but: %s" % (said, removed or "nothing of it")
                    if present:
                        return "%d of the dropped files are still there (%s)" % (len(present), present[0])
                    if [d for d in emptied if os.path.lexists(os.path.join(folder_r, d))]:
                        return "a folder that only dropped files filled is still there"
                else:
                    if removed:
                        return "updater.log says %s" % removed[0]
                    if len(present) != len(dropped) or any(
                            os.path.getsize(os.path.join(folder_r, rel)) != tree["listing"][rel]
                            for rel in dropped):
                        return "a file that no manifest lists was changed or removed"
                removal_logs[side].append(lines)
                return started_application(folder_r, starts_r)
            return check

        removal_drop = Contender("drops %d" % len(dropped), [[wine, os.path.join(folder_r, "updater.exe")]],
                                 prepare_removal(manifest_a), check_removal("drop"), cwd=folder_r)
        removal_keep = Contender("drops none", [[wine, os.path.join(folder_r, "updater.exe")]],
                                 prepare_removal(published_b["manifest"]), check_removal("keep"),
                                 cwd=folder_r)
        turn_about([removal_drop, removal_keep], args.update_runs, "removal of 400 files")
        part_loads["removal400"] = (load_start, os.getloadavg()[0])

    # -- A release that fails to start, put back ----------------------------------------------
    # Release 2 is the tree with one file changed, client.ini with [run] probation=10, and
    # Tallowmere.behaviour, which makes its Tallowmere.exe end at once with exit code 3 just
    # after it logged its start. The program folder holds release 1 (no behaviour: its
    # Tallowmere.exe logs its start and ends with 0). Tallowmere.log is watched from here every
    # 2 ms during the run: its first new line is the failed start (the process ends right
    # after writing it), the second the previous application running again.
    if "putback" in parts:
        load_start = os.getloadavg()[0]
        note("publishing a release that fails to start")
        client_ini_2 = ("[air]\nurl=%s/putback/server.ini\n[upgrade]\nlog=1\n%s\n[run]\nprobation=10\n"
                        % (base, pubkey_line)).replace("\n", "\r\n").encode()
        release_p1, _ = release_folder("putback-release-1")
        release_p2, _ = release_folder("putback-release-2", files={
            marker: changed_bytes(args.seed, marker, len(marker_data)),
            "Tallowmere.behaviour": b"exit 3", "client.ini": client_ini_2})
        published_p = publish(release_p2, 2, "putback")
        manifest_p1 = manifest_of(release_p1)
        folder_p = installed_folder("putback-client", release_p1)
        app_log = os.path.join(folder_p, "Tallowmere.log")
        put_back_line = ("with exit code 0x00000003; version 2 failed to start here: version 1 is"
                         " put back")

        def prepare_putback():
            clear_folder(folder_p)
            write_ini(os.path.join(folder_p, "client.ini"), "[air]\nurl=%s/putback/server.ini\n"
                      "[upgrade]\nver=1\nlog=1\n%s\n[run]\nprobation=10\n" % (base, pubkey_line))
            write_bytes(os.path.join(folder_p, "updater.manifest"), manifest_p1)
            if not holds(os.path.join(folder_p, marker), marker_data):
                replace_file(os.path.join(folder_p, marker), marker_data)
            os.sync()

        def start_lines():
            try:
                with open(app_log, "rb") as log:
                    return log.read().count(b"started")
            except OSError:
                return 0

        def run_watching(argv, wanted, seconds=300):
            """Runs argv, looking at Tallowmere.log every 2 ms: the run's time, the moments
            (wall clock) its first `wanted` new start lines appeared, its exit status."""
            before = start_lines()
            marks = []
            size = os.path.getsize(app_log) if os.path.exists(app_log) else -1
            began = time.perf_counter()
            wall = time.time() - began  # the wall clock of a perf_counter() reading, less it
            process = subprocess.Popen(argv, cwd=folder_p, stdin=DEVNULL, stdout=DEVNULL, stderr=DEVNULL)
            ended = None
            while True:
                now = time.perf_counter()
                grown = os.path.getsize(app_log) if os.path.exists(app_log) else -1
                if grown != size:
                    size = grown
                    while len(marks) < start_lines() - before:
                        marks.append(now + wall)
                if ended is None and process.poll() is not None:
                    ended = now
                if ended is not None and (len(marks) >= wanted or now - ended > 10):
                    break
                if now - began > seconds:
                    process.kill()
                    process.wait()
                    raise Failed("the put-back: updater.exe still ran after %d s" % seconds)
                time.sleep(0.002)
            return ended - began, began + wall, marks, process.returncode

        putback_rounds = []
        for index in range(args.update_runs + 1):
            note("put-back after a failed start: round %d of %d%s"
                 % (index, args.update_runs, " (warm-up)" if index == 0 else ""))
            prepare_putback()
            seconds, began, marks, status = run_watching([wine, os.path.join(folder_p, "updater.exe")], 2)
            lines = run_log(folder_p)
            put_back = next((line for line in lines if put_back_line in line), None)
            problem = None
            if status != 0:
                problem = "updater.exe exited %d" % status
            elif put_back is None:
                problem = "updater.log does not say \"... %s\" but: %s" % (put_back_line, said_instead(lines))
            elif not any(line.endswith(done_line + "; its start is watched for 10 s") for line in lines):
                problem = "updater.log does not say that the installation's start was watched"
            elif len(marks) != 2:
                problem = "Tallowmere.exe logged %d starts, not the failed one and the previous one" % len(marks)
            elif client_version(folder_p) != 1:
                problem = "client.ini holds version %s, not 1" % client_version(folder_p)
            elif not os.path.isfile(os.path.join(folder_p, "updater.failed")):
                problem = "no updater.failed"
            elif os.path.lexists(os.path.join(folder_p, "Tallowmere.behaviour")):
                problem = "release 2's Tallowmere.behaviour is still there"
            elif not tree_matches(folder_p, tree) or not holds(os.path.join(folder_p, marker), marker_data):
                problem = "release 1 is not back whole"
            elif not holds(os.path.join(folder_p, "updater.manifest"), manifest_p1):
                problem = "the installed updater.manifest is not release 1's"
            elif leftovers(folder_p):
                problem = "%s left behind" % ", ".join(leftovers(folder_p))
            if problem:
                raise Failed("the put-back after a failed start: %s" % problem)
            if index > 0:
                putback_rounds.append({
                    "run": seconds, "to_previous": marks[1] - began, "failed_to_previous": marks[1] - marks[0],
                    "failed_to_line": log_time(put_back) - marks[0], "line_to_previous": marks[1] - log_time(put_back),
                    "watched_to_line": log_gap(lines, "its start is watched", put_back_line)})
        # The next run passes over the version that failed here.
        seconds, began, marks, status = run_watching([wine, os.path.join(folder_p, "updater.exe")], 1)
        passed_over = "version 2 failed to start here; waiting for a later one"
        if not any(line.endswith(passed_over) for line in run_log(folder_p)) or len(marks) != 1:
            raise Failed("the run after the put-back: updater.log does not say \"%s\" but: %s"
                         % (passed_over, said_instead(run_log(folder_p))))
        part_loads["putback"] = (load_start, os.getloadavg()[0])

    # -- A rollout that keeps the client waiting -----------------------------------------------
    # The signed server.ini of release 2 with rollout=0 after its lines, against one that
    # announces the installed version, signed as version 1: both verify a statement and start
    # the application, one after reading its share, the other after finding no update due. One
    # program folder, the same client.ini, turn about, 2 x BENCH_RUNS runs each.
    if "rollout" in parts:
        load_start = os.getloadavg()[0]
        release_j, published_j = journal_release()
        os.makedirs(os.path.join(site, "rollout"), exist_ok=True)
        with open(os.path.join(published_j["folder"], "server.ini"), newline="") as ini:
            announced = ini.read().splitlines()
        if [line for line in announced if line.startswith("[")] != ["[upgrade]"]:
            raise Failed("publish.sh's server.ini of release 2 holds more than [upgrade]")
        write_ini(os.path.join(site, "rollout", "server.ini"), "\n".join(announced + ["rollout=0"]) + "\n")
        signed_1 = subprocess.run(["bash", sign_script, key, published_j["package"], "1"], check=True,
                                  stdin=DEVNULL, stdout=subprocess.PIPE, text=True).stdout
        signed_1 = "\n".join(line for line in signed_1.splitlines() if not line.startswith("ver="))
        write_ini(os.path.join(site, "rollout", "server-none.ini"), "[upgrade]\nver=1\nurl=%s/journal/"
                  "release-2.zip\n%s\n" % (base, signed_1))
        folder_o = installed_folder("rollout-client", release_j)
        starts_o = [starts(folder_o)]
        asked_from = [0]
        rollout_logs = {}  # expected line -> each run's log, warm-up first

        def prepare_rollout(server_ini):
            def prepare():
                clear_folder(folder_o)
                write_ini(os.path.join(folder_o, "client.ini"), "[air]\nurl=%s/rollout/%s\n[upgrade]\n"
                          "ver=1\nlog=1\n%s\n" % (base, server_ini, pubkey_line))
                asked_from[0] = len(QuietHandler.requests)
                os.sync()
            return prepare

        def check_rollout(expected):
            def check():
                lines = run_log(folder_o)
                if not any(re.search(expected, line) for line in lines):
                    return "updater.log does not say \"%s\" but: %s" % (expected, said_instead(lines))
                asked = QuietHandler.requests[asked_from[0]:]
                if [path for path in asked if not path.endswith(".ini")]:
                    return "the server was asked for %s" % ", ".join(asked)
                if client_version(folder_o) != 1 or leftovers(folder_o):
                    return "the program folder changed"
                rollout_logs.setdefault(expected, []).append(lines)
                return started_application(folder_o, starts_o)
            return check

        waits_line = r"rollout 0%, this machine's share \d+: not yet$"
        none_line = r"versions: local 1, server 1: no update due$"
        rollout_wait = Contender("rollout=0", [[wine, os.path.join(folder_o, "updater.exe")]],
                                 prepare_rollout("server.ini"), check_rollout(waits_line), cwd=folder_o)
        rollout_none = Contender("no update due", [[wine, os.path.join(folder_o, "updater.exe")]],
                                 prepare_rollout("server-none.ini"), check_rollout(none_line), cwd=folder_o)
        turn_about([rollout_wait, rollout_none], rounds * 2, "rollout=0 against no update due")
        part_loads["rollout"] = (load_start, os.getloadavg()[0])

    server.shutdown()

    # -- Wait latency -------------------------------------------------------------------------
    if "wait" in parts:
        latencies, waits = [], []
        sleeps = [300, 1300, 800, 2300, 1800, 550, 1050, 1550]
        note("wait latency")
        for index in range(max(rounds, 5) + 1):
            done = subprocess.run([wine, winexe("bench_wait.exe"), windows_path(winexe("Quenbrook.exe")),
                                   str(sleeps[index % len(sleeps)])],
                                  stdin=DEVNULL, stdout=subprocess.PIPE, stderr=DEVNULL, text=True)
            if done.returncode != 0:
                raise Failed("bench_wait exited %d" % done.returncode)
            words = done.stdout.split()
            if index > 0:
                latencies.append(float(words[1]) / 1000.0)
                waits.append(float(words[3]) / 1000.0)

    # -- Size ----------------------------------------------------------------------------------
    # The build strips updater.exe and keeps its symbols in updater.exe.debug.
    updater_exe = winexe("updater.exe")
    symbol_file = updater_exe + ".debug"

    # -- The table ------------------------------------------------------------------------------
    def row(label, contender, remark=""):
        rows.append((label,) + spread(contender.times) + (remark,))

    def ratio_row(label, a, b):
        rows.append((label,) + spread(ratios(a, b), unit="") + ("",))

    if "copy" in parts:
        rows.append(("Installation copy (into a new folder each run)",))
        row("  CopyFolder: bench_copy.exe under Wine", copy_ours)
        row("  xcopy /E /Y /I under Wine", copy_xcopy)
        if robocopy_works:
            row("  robocopy /E under Wine", copy_robocopy)
        else:
            rows.append(("  robocopy /E under Wine", "n/a", "", "Wine's robocopy is a stub (exit %d, copies nothing)" % probe.returncode))
        row("  cp -r (native)", copy_cp)
        row("  CopyFolder of an empty folder (Wine start-up)", start_ours)
        row("  xcopy of an empty folder (Wine start-up)", start_xcopy)
        ratio_row("  ratio CopyFolder / xcopy", copy_ours, copy_xcopy)
        if robocopy_works:
            ratio_row("  ratio CopyFolder / robocopy", copy_ours, copy_robocopy)
        ratio_row("  ratio CopyFolder / cp -r", copy_ours, copy_cp)

    if "removal" in parts:
        rows.append(("Removal",))
        row("  DeleteFolder: bench_delete.exe under Wine", delete_ours)
        row("  cmd /c rmdir /s /q under Wine", delete_rmdir)
        row("  rm -rf (native)", delete_rm)
        ratio_row("  ratio DeleteFolder / rmdir", delete_ours, delete_rmdir)
        ratio_row("  ratio DeleteFolder / rm -rf", delete_ours, delete_rm)

    if "pass" in parts:
        rows.append(("A pass with no update",))
        row("  updater.exe, whole run", pass_updater)
        row("  curl.exe for server.ini, then Tallowmere.exe", pass_direct)
        ratio_row("  ratio updater / direct", pass_updater, pass_direct)
        diffs = [a - b for a, b in zip(pass_updater.times, pass_direct.times)]
        rows.append(("  overhead of the updater",) + spread(diffs, unit="ms", scale=1000, digits=0) + ("",))
        if args.baseline:
            row("  updater.exe of the baseline build, whole run", pass_baseline)
            base_diffs = [a - b for a, b in zip(pass_baseline.times, pass_direct.times)]
            rows.append(("  overhead of the baseline build",)
                        + spread(base_diffs, unit="ms", scale=1000, digits=0) + ("",))
            ratio_row("  ratio updater / baseline build", pass_updater, pass_baseline)

    if "update" in parts:
        rows.append(("Full update of the release over the installed one (package %.1f MB, stored zip; %d runs)"
                     % (package_bytes / 1e6, args.update_runs),))
        row("  updater.exe, whole run", update_updater)
        row("  bench_update.exe, whole run", update_split)
        if args.baseline:
            row("  updater.exe of the baseline build, whole run", update_baseline)
            ratio_row("  ratio updater / baseline build", update_updater, update_baseline)
        step_names = [("download_ini", "download of server.ini (curl.exe)"),
                      ("download_package", "download of the package (curl.exe)"),
                      ("check", "check of the signed release (signature, length, SHA-256)"),
                      ("extract", "extraction into Temp (7za.exe)"),
                      ("delete_package", "deletion of the package"),
                      ("wait", "wait for Quenbrook.exe (none running)"),
                      ("copy", "copy of Temp over the program folder"),
                      ("remove", "removal of Temp"),
                      ("settings", "settings files read, version written"),
                      ("total", "sum of the steps")]
        measured = splits[1:]  # the warm-up round's split is left out like its time
        for step, label in step_names:
            values = [s.get(step, 0.0) + (s.get("version", 0.0) if step == "settings" else 0.0)
                      for s in measured]
            digits = 3 if statistics.median(values) < 0.1 else 2
            rows.append(("    " + label,) + spread(values, digits=digits) + ("",))
        rows.append(("    check / sum of the steps",)
                    + spread([s.get("check", 0.0) / s["total"] for s in measured], unit="") + ("",))
        # The installation's step as a transaction against the plain copy, run by run, and the time
        # a rollback of the whole tree takes.
        transaction = [s["copy"] for s in measured]
        plain = [s["copy"] for s in copy_splits[1:]]
        rows.append(("  installation step: transaction (moves, backup kept)",) + spread(transaction) + ("",))
        rows.append(("  installation step: plain copy over the folder",) + spread(plain) + ("",))
        rows.append(("  ratio transaction / plain copy",)
                    + spread([a / b for a, b in zip(transaction, plain)], unit="") + ("",))
        # The transaction leaves Temp holding only folders, the copy leaves it whole: with the
        # removal of Temp that follows, the two compare as the run pays for them.
        with_removal = [s["copy"] + s["remove"] for s in measured]
        plain_with_removal = [s["copy"] + s["remove"] for s in copy_splits[1:]]
        rows.append(("  installation and removal of Temp: transaction",) + spread(with_removal) + ("",))
        rows.append(("  installation and removal of Temp: plain copy",) + spread(plain_with_removal) + ("",))
        rows.append(("  ratio transaction / plain copy, with the removal",)
                    + spread([a / b for a, b in zip(with_removal, plain_with_removal)], unit="") + ("",))
        rows.append(("  rollback of the whole installation",)
                    + spread([s["rollback"] for s in rollback_splits[1:]]) + ("",))

    if "delta" in parts:
        rows.append(("Delta against the full package (release 2: %d files changed, %.1f%% of the bytes,"
                     " 1 added; publish.sh, signed; %d runs)"
                     % (len(changed), changed_share * 100, args.update_runs),))
        rows.append(("  download: the delta", "%.2f MB" % (delta_bytes / 1e6), "",
                     "%d B" % delta_bytes))
        rows.append(("  download: the full package", "%.1f MB" % (full_bytes / 1e6), "",
                     "%d B, deflated" % full_bytes))
        rows.append(("  delta / full package, bytes", "%.2f %%" % (100.0 * delta_bytes / full_bytes),
                     "", ""))
        row("  updater.exe, whole run: the delta", delta_update)
        row("  updater.exe, whole run: the full package", package_update)
        rows.append(("  delta / full package, time",)
                    + spread(ratios(delta_update, package_update), unit="%", scale=100, digits=1)
                    + ("",))

    if "resume" in parts:
        rows.append(("Download cut at 60%% and resumed (the full update's signed package, %.1f MB;"
                     " %d runs of the pair, no warm-up)" % (package_bytes / 1e6, args.update_runs),))

        def byte_row(label, values, remark=""):
            low, high = min(values), max(values)
            rows.append((label, "%d B" % statistics.median(values),
                         "same each run" if low == high else "%d-%d" % (low, high), remark))

        sent_all = [r["sent_1"] + r["sent_2"] for r in resume_rounds]
        rows.append(("  package length", "%d B" % package_bytes, "", ""))
        byte_row("  bytes sent, run 1 (cut)", [r["sent_1"] for r in resume_rounds],
                 "part kept: %d B" % resume_rounds[0]["kept"])
        byte_row("  bytes sent, run 2 (resumed)", [r["sent_2"] for r in resume_rounds])
        byte_row("  bytes sent, both runs", sent_all)
        rows.append(("  both runs / package length",)
                    + spread([b / package_bytes for b in sent_all], unit="%", scale=100, digits=2)
                    + ("a download started over each run: about 160 %",))
        byte_row("  excess over the package length", [b - package_bytes for b in sent_all],
                 "goal: at most 1 MiB (%d B)" % (1 << 20))
        rows.append(("  updater.exe, whole run: run 1 (cut)",)
                    + spread([r["cut"] for r in resume_rounds]) + ("",))
        rows.append(("  updater.exe, whole run: run 2 (resumed)",)
                    + spread([r["resumed"] for r in resume_rounds]) + ("",))
        rows.append(("  updater.exe, whole run: a plain full update",)
                    + spread([r["plain"] for r in resume_rounds]) + ("",))
        rows.append(("  run 2 / plain full update, time",)
                    + spread([r["resumed"] / r["plain"] for r in resume_rounds], unit="%", scale=100,
                             digits=1) + ("",))
        for number, r in enumerate(resume_rounds, 1):
            rows.append(("  pair %d: bytes sent %d + %d = %d B" % (number, r["sent_1"], r["sent_2"],
                                                                  r["sent_1"] + r["sent_2"]),
                         "%.2f s" % r["resumed"], "",
                         "run 2; run 1 %.2f s, plain full update %.2f s" % (r["cut"], r["plain"])))

    if "progress" in parts:
        rows.append(("Progress window: the full update with [upgrade] progress=1 against the same without"
                     " (package %.1f MB; Xvfb, unmanaged windows; %d runs of each, turn about)"
                     % (package_bytes / 1e6, args.update_runs),))
        row("  updater.exe, whole run: progress=1", with_window)
        row("  updater.exe, whole run: no progress window", without_window)
        rows.append(("  ratio progress / plain",) + spread(ratios(with_window, without_window), unit="")
                    + ("goal: at most 1.05",))
        timed_steps = with_window.steps[1:]  # the warm-up run's left out like its time
        seen = []
        for words in itertools.chain.from_iterable(timed_steps):
            if words not in seen:
                seen.append(words)
        rows.append(("  steps seen in the window", "", "", ", ".join(
            "%s (%d of %d runs)" % (words, sum(words in run for run in timed_steps), len(timed_steps))
            for words in seen)))

    def load_note(part):
        return "load average %.2f at the start, %.2f at the end" % part_loads[part]

    if "journal" in parts:
        rows.append(("Journal and manifests: the full update of release 2 over release 1 (publish.sh's"
                     " signed package, %.1f MB deflated, with updater.manifest; %d runs each, turn"
                     " about; %s)" % (published_j["bytes"] / 1e6, args.update_runs, load_note("journal")),))
        row("  updater.exe, whole run", journal_ours)
        if args.baseline:
            row("  updater.exe of the baseline build, whole run", journal_landed)
            rows.append(("  ratio updater / baseline build",) + spread(ratios(journal_ours, journal_landed), unit="")
                        + ("goal: at most 1.05",))
        for label, first, second in update_steps:
            ours_steps = step_times(journal_logs[True], first, second)
            rows.append(("    " + label + ", updater.exe (log)",) + spread(ours_steps) + ("",))
            if args.baseline:
                landed_steps = step_times(journal_logs[False], first, second)
                if landed_steps is None:
                    rows.append(("    the same, the baseline build", "n/a", "", "its log words it otherwise"))
                    continue
                rows.append(("    the same, the baseline build (log)",) + spread(landed_steps) + ("",))
                rows.append(("    ratio, run by run",) + spread([a / b for a, b in zip(ours_steps, landed_steps)],
                                                             unit="") + ("",))

    if "removal400" in parts:
        rows.append(("A release that drops %d of the tree's files (publish.sh's signed package of the"
                     " other %d, %.1f MB; %d runs each, turn about; %s)"
                     % (len(dropped), len(tree_b["listing"]), published_b["bytes"] / 1e6, args.update_runs,
                        load_note("removal400")),))
        row("  updater.exe, whole run: %d files removed (release 1's manifest installed)" % len(dropped),
            removal_drop)
        row("  updater.exe, whole run: none removed (release 2's manifest installed)", removal_keep)
        diffs = [a - b for a, b in zip(removal_drop.times, removal_keep.times)]
        rows.append(("  time the removal adds, run by run",) + spread(diffs, unit="ms", scale=1000, digits=0)
                     + ("",))
        rows.append(("  ratio files removed / none removed",) + spread(ratios(removal_drop, removal_keep), unit="")
                     + ("",))
        install_step = update_steps[-1]
        step_drop = step_times(removal_logs["drop"], *install_step[1:])
        step_keep = step_times(removal_logs["keep"], *install_step[1:])
        rows.append(("    installation step (log): files removed",) + spread(step_drop) + ("",))
        rows.append(("    installation step (log): none removed",) + spread(step_keep) + ("",))
        rows.append(("    time the removal adds to the installation step, run by run",)
                    + spread([a - b for a, b in zip(step_drop, step_keep)], unit="ms", scale=1000, digits=0)
                    + ("",))

    if "putback" in parts:
        rows.append(("A release whose application ends at once with exit code 3, [run] probation=10,"
                     " put back (package %.1f MB; %d runs; %s)"
                     % (published_p["bytes"] / 1e6, args.update_runs, load_note("putback")),))

        def putback_row(label, name):
            rows.append((label,) + spread([r[name] for r in putback_rounds]) + ("",))

        putback_row("  updater.exe, whole run (update, failed start, put-back, start)", "run")
        putback_row("  updater.exe's start to the previous application running", "to_previous")
        putback_row("  the failed application's start (it ends at once) to the previous one running",
                    "failed_to_previous")
        putback_row("    of which: to the log's put-back line (the wait's end, the rollback)", "failed_to_line")
        putback_row("    of which: the put-back line to the previous application running", "line_to_previous")
        putback_row("  \"its start is watched\" to the put-back line (log)", "watched_to_line")

    if "rollout" in parts:
        rows.append(("rollout=0 (the client waits) against no update due (signed server.ini each; %d runs"
                     " each, turn about; %s)" % (rounds * 2, load_note("rollout")),))
        row("  updater.exe, whole run: rollout=0", rollout_wait)
        row("  updater.exe, whole run: no update due", rollout_none)
        rows.append(("  ratio rollout=0 / no update due",) + spread(ratios(rollout_wait, rollout_none), unit="")
                    + ("goal: at most 1.05",))
        # Inside the run, from its log's first line to the application's start: without Wine's
        # start and end of the process, which the load moves most.
        inside = [step_times(rollout_logs[line], "run: ", "application: ") for line in (waits_line, none_line)]
        rows.append(("  inside the run (log: first line to the application's start): rollout=0",)
                    + spread(inside[0], unit="ms", scale=1000, digits=0) + ("",))
        rows.append(("  the same: no update due",) + spread(inside[1], unit="ms", scale=1000, digits=0) + ("",))
        rows.append(("  ratio inside the run, run by run",)
                    + spread([a / b for a, b in zip(*inside)], unit="") + ("",))
        for label, first, second in (("download of server.ini", "run: ", "check: "),
                                     ("server.ini read to the application's start", "check: ", "application: ")):
            for side, line in (("rollout=0", waits_line), ("no update due", none_line)):
                rows.append(("    %s (log): %s" % (label, side),)
                            + spread(step_times(rollout_logs[line], first, second), unit="ms", scale=1000, digits=0)
                            + ("",))
        steps = step_times(rollout_logs[waits_line], "versions: ", "rollout ")
        rows.append(("  from \"update due\" to \"not yet\" (failed versions, rollout=, share)",)
                    + spread(steps, unit="ms", scale=1000, digits=1) + ("",))

    if "wait" in parts:
        rows.append(("Wait for Quenbrook.exe (sleep 0.3-2.3 s)",))
        rows.append(("  WaitForProcessExit returns after the end",) + spread(latencies, unit="ms", scale=1000, digits=1) + ("",))

    if args.only is None:
        rows.append(("Size of updater.exe",))
        rows.append(("  shipped (stripped)", "%d B" % os.path.getsize(updater_exe), "", ""))
        rows.append(("  its symbol file, updater.exe.debug", "%d B" % os.path.getsize(symbol_file), "", ""))

    load_after = os.getloadavg()
    cpu = "unknown processor"
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    wine_version = subprocess.run([wine, "--version"], stdout=subprocess.PIPE, stderr=DEVNULL,
                                  text=True).stdout.strip()
    print()
    print("Updater benchmark, %s" % datetime.now(timezone.utc).strftime("%Y-%m-%d %H:%M UTC"))
    print("Machine: %s, %d cores, %s, %s; load average %.2f before, %.2f after"
          % (cpu, os.cpu_count(), platform.system() + " " + platform.release(), wine_version,
             load_before[0], load_after[0]))
    print("Release tree: %d files in %d folders, %.1f MB (files of %d B to %.1f MB), seed %d"
          % (tree["files"], tree["folders"], tree["bytes"] / 1e6, tree["smallest"],
             tree["largest"] / 1e6, args.seed))
    print("Each figure: median of %d runs (min-max) after a warm-up run, whole processes under one"
          " warm wineserver; ratios taken run by run%s"
          % (rounds, "; wait latency over %d waits" % len(latencies) if "wait" in parts else ""))
    print()
    width = max(len(r[0]) for r in rows if len(r) > 1) + 2
    print("%-*s %12s  %-15s %s" % (width, "", "median", "min-max", ""))
    for r in rows:
        if len(r) == 1:
            print(r[0])
        else:
            print("%-*s %12s  %-15s %s" % (width, r[0], r[1], r[2], r[3]))
    note("done")


if __name__ == "__main__":
    try:
        main()
    except Failed as failure:
        print("bench: %s" % failure, file=sys.stderr)
        sys.exit(1)
