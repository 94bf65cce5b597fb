#!/usr/bin/env python3
"""The progress window of updater.exe as a user sees it: the real updater.exe, curl.exe and
7za.exe under Wine, drawing through Wine's X11 driver on a virtual X server (Xvfb) of the
test's own, with a loopback HTTP server that sends the package slowly. The windows are found
and photographed from outside with the X tools (xwininfo, xwd), as any X client sees them.

Checks: with [upgrade] progress=1 the window appears about a second into an update that is
due, captioned "<title>: downloading" while the package arrives, its bar filling from the
left with the highlight colour by the share of the signed length received; closing it hides
it and the update goes on; it is gone before the application starts, also when the download
is cut or brings other bytes than the signed ones; it never shows when the setting is
anything else, when no update is due (however long the check takes), or when the update is
done within a second.

Wine runs in a prefix of this test's own (--prefix; BUILD/wineprefix-display by default), whose
wineserver is started with the display set and stopped at the end: a wineserver started
without a display draws nothing for any program it starts. Run by CTest (progress_window), in
the prefix that scripts/own-prefix.sh made for it; with --picture PNG it makes README's picture
of the window instead (scripts/progress-picture.sh). UPDATER_TEST_DISPLAYS=FIRST-LAST keeps
Xvfb to those display numbers (a machine whose users share out the numbers); by default Xvfb
takes the first free one."""
import argparse
import http.server
import io
import os
import re
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile
import zlib

ARGS = None
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KEY = os.path.join(ROOT, "tests", "data", "release-key.pem")
PUBKEY = os.path.join(ROOT, "tests", "data", "release-key.pubkey")
STEPS = ("downloading", "checking", "unpacking", "waiting", "installing")
MB = 1024 * 1024


def read(path):
    with open(path, "rb") as source:
        return source.read()


def write(path, data):
    with open(path, "wb") as out:
        out.write(data)


# --- The X side: a virtual display, its windows, their pictures --------------------------

class VirtualDisplay:
    """An Xvfb of our own on a display number that Xvfb itself finds free (-displayfd), or on
    the first free one of UPDATER_TEST_DISPLAYS=FIRST-LAST."""

    def __init__(self, log_path):
        numbers = os.environ.get("UPDATER_TEST_DISPLAYS")
        if not numbers:
            self.start(log_path, [])
            return
        first, last = (int(n) for n in numbers.split("-"))
        for number in range(first, last + 1):
            if os.path.exists("/tmp/.X%d-lock" % number):
                continue
            try:
                self.start(log_path, [":%d" % number])
                return
            except RuntimeError:
                continue
        raise RuntimeError("no free display in %s; see %s" % (numbers, log_path))

    def start(self, log_path, display):
        reader, writer = os.pipe()
        with open(log_path, "ab") as log:
            self.process = subprocess.Popen(
                ["Xvfb", *display, "-displayfd", str(writer), "-screen", "0", "1024x768x24",
                 "-nolisten", "tcp"],
                pass_fds=(writer,), stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        os.close(writer)
        number = b""
        deadline = time.monotonic() + 30
        try:
            while not number.endswith(b"\n"):
                ready, _, _ = select.select([reader], [], [], max(0, deadline - time.monotonic()))
                chunk = os.read(reader, 16) if ready else b""
                if not chunk:
                    self.stop()
                    raise RuntimeError("Xvfb gave no display number; see %s" % log_path)
                number += chunk
        finally:
            os.close(reader)
        self.name = ":%d" % int(number)

    def stop(self):
        # SIGTERM, not SIGKILL: a killed Xvfb leaves its lock file and the number stays taken.
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


TREE_LINE = re.compile(r'^\s*(0x[0-9a-f]+) (?:"(.*)"|\(has no name\)): \((.*)\)', re.M)


class Window:
    def __init__(self, window_id, name, program, viewable):
        self.id, self.name, self.program, self.viewable = window_id, name, program, viewable

    def __repr__(self):
        return "%s %r of %s%s" % (self.id, self.name, self.program or "?",
                                  "" if self.viewable else " (not shown)")


def top_level_windows(env):
    """The display's top-level windows that have a name, with whether each is shown."""
    listing = subprocess.run(["xwininfo", "-root", "-children"], env=env, capture_output=True,
                             text=True, stdin=subprocess.DEVNULL).stdout
    found = []
    for window_id, name, classes in TREE_LINE.findall(listing):
        if not name or name == "Default IME":
            continue
        program = classes.split('"')[1] if '"' in classes else ""
        state = subprocess.run(["xwininfo", "-id", window_id], env=env, capture_output=True,
                               text=True, stdin=subprocess.DEVNULL).stdout
        found.append(Window(window_id, name, program, "Map State: IsViewable" in state))
    return found


def window_name(env, window_id):
    out = subprocess.run(["xwininfo", "-id", window_id], env=env, capture_output=True,
                         text=True, stdin=subprocess.DEVNULL).stdout
    found = re.search(r'^xwininfo: Window id: \S+ "(.*)"$', out, re.M)
    return found.group(1) if found else None


class Picture:
    """An RGB picture: width, height and rows of (r, g, b)."""

    def __init__(self, width, height, rows):
        self.width, self.height, self.rows = width, height, rows

    @staticmethod
    def from_xwd(data):
        """Reads xwd's output: a header of big-endian 32-bit fields, the window's name, the
        colour map, then the pixels (ZPixmap, 24 or 32 bits per pixel, TrueColor masks)."""
        fields = struct.unpack(">25I", data[:100])
        (header_size, version, pixmap_format, _, width, height, _, byte_order, _, _, _,
         bits_per_pixel, bytes_per_line, _, red_mask, green_mask, blue_mask, _, _,
         colours) = fields[:20]
        if version != 7 or pixmap_format != 2 or bits_per_pixel not in (24, 32):
            raise ValueError("unexpected XWD picture: %r" % (fields,))
        start = header_size + 12 * colours
        step = bits_per_pixel // 8
        order = "little" if byte_order == 0 else "big"
        shifts = [(mask & -mask).bit_length() - 1 for mask in (red_mask, green_mask, blue_mask)]
        masks = (red_mask, green_mask, blue_mask)
        rows = []
        for y in range(height):
            line = data[start + y * bytes_per_line:start + y * bytes_per_line + width * step]
            row = []
            for x in range(0, width * step, step):
                value = int.from_bytes(line[x:x + step], order)
                row.append(tuple((value & m) >> s for m, s in zip(masks, shifts)))
            rows.append(row)
        return Picture(width, height, rows)

    def png(self):
        raw = b"".join(b"\0" + bytes(c for pixel in row for c in pixel) for row in self.rows)

        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body
                    + struct.pack(">I", zlib.crc32(kind + body)))
        return (b"\x89PNG\r\n\x1a\n"
                + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))

    def fill(self, colour):
        """The bar's filled part: in the lower half of the window (below the line of text), the
        row with the most pixels of the colour, as (pixels of it, first x, last x, y)."""
        best = (0, None, None, None)
        for y in range(self.height // 2, self.height):
            xs = [x for x, pixel in enumerate(self.rows[y]) if pixel == colour]
            if len(xs) > best[0]:
                best = (len(xs), xs[0], xs[-1], y)
        return best

    def empty_after(self, fill):
        """The bar's empty part right of a fill: how many pixels after it in its row have the
        colour of the pixel just after it, when that is not the window's own background (the
        commonest colour): a full bar is followed by its border and then the background."""
        count, _, last, y = fill
        if not count or last + 1 >= self.width:
            return 0
        row = self.rows[y]
        colour = row[last + 1]
        counts = {}
        for line in self.rows:
            for pixel in line:
                counts[pixel] = counts.get(pixel, 0) + 1
        if colour == max(counts, key=counts.get):
            return 0
        length = 0
        while last + 1 + length < self.width and row[last + 1 + length] == colour:
            length += 1
        return length


def close_window(display, window_id):
    """Asks a window to close as a window manager's close button does: a WM_DELETE_WINDOW
    message (ICCCM), which Wine turns into WM_CLOSE. Speaks the X protocol over the display's
    local socket: the connection set-up, two InternAtom requests and one SendEvent."""
    connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    connection.settimeout(10)
    connection.connect("/tmp/.X11-unix/X%s" % display.lstrip(":"))

    def receive(count):
        data = b""
        while len(data) < count:
            chunk = connection.recv(count - len(data))
            if not chunk:
                raise RuntimeError("the X server closed the connection")
            data += chunk
        return data

    try:
        connection.sendall(struct.pack("<BxHHHHxx", ord("l"), 11, 0, 0, 0))
        head = receive(8)
        if head[0] != 1:
            raise RuntimeError("the X server refused the connection")
        receive(struct.unpack_from("<H", head, 6)[0] * 4)

        def atom(name):
            name = name.encode()
            padded = name + b"\0" * (-len(name) % 4)
            connection.sendall(struct.pack("<BBHHxx", 16, 0, 2 + len(padded) // 4, len(name))
                               + padded)
            reply = receive(32)
            if reply[0] != 1:
                raise RuntimeError("InternAtom failed: %r" % reply[:4])
            return struct.unpack_from("<I", reply, 8)[0]

        protocols, delete = atom("WM_PROTOCOLS"), atom("WM_DELETE_WINDOW")
        target = int(window_id, 16)
        event = struct.pack("<BBHII5I", 33, 32, 0, target, protocols, delete, 0, 0, 0, 0)
        # No event mask: the event goes to the client that made the window, Wine.
        connection.sendall(struct.pack("<BBHII", 25, 0, 11, target, 0) + event)
        # A request with a reply, so that the event has been handled by the server.
        atom("WM_PROTOCOLS")
    finally:
        connection.close()


def screenshot(env, window_id):
    done = subprocess.run(["xwd", "-silent", "-id", window_id], env=env, capture_output=True,
                          stdin=subprocess.DEVNULL)
    if done.returncode != 0 or not done.stdout:
        raise AssertionError("xwd could not take window %s: %s" % (window_id, done.stderr))
    return Picture.from_xwd(done.stdout)


# --- Wine with the display -----------------------------------------------------------------

class Wine:
    def __init__(self, prefix, display):
        self.env = dict(os.environ)
        self.env.update(WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                        DISPLAY=display)
        self.env.pop("WAYLAND_DISPLAY", None)

    def run(self, *argv, **kwargs):
        # The first program of a wineserver starts Wine's services, which inherit its
        # streams: they all go to /dev/null or to files, never to a pipe that we wait on.
        return subprocess.run(["wine", *argv], env=self.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=300, **kwargs)

    def up(self):
        os.makedirs(self.env["WINEPREFIX"], exist_ok=True)
        # A wineserver left from an earlier run would still draw on that run's display.
        self.down()
        subprocess.run(["wineserver", "-p"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Without a window manager, Wine draws each window's frame and caption itself, so a
        # picture of the window shows it whole, caption included.
        self.run("reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/d", "N", "/f")

    def highlight(self):
        """The highlight colour of the prefix's colour scheme, which the bar fills with."""
        out = subprocess.run(["wine", "reg", "query", r"HKCU\Control Panel\Colors", "/v",
                              "Hilight"], env=self.env, stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, timeout=120).stdout
        found = re.search(r"Hilight\s+REG_SZ\s+(\d+) (\d+) (\d+)", out)
        if not found:
            raise RuntimeError("no highlight colour in the prefix: %r" % out)
        return tuple(int(v) for v in found.groups())

    def down(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# --- The update server -----------------------------------------------------------------------

class Route:
    def __init__(self, body, rate=None, delay=0.0, cut_after=None):
        self.body, self.rate, self.delay, self.cut_after = body, rate, delay, cut_after


class UpdateServer(http.server.ThreadingHTTPServer):
    """Serves set bodies by path, a route at a set rate (bytes a second, in chunks with sleeps
    between them), after a delay, or cut off after some seconds. Records each request: its
    path, when it came and ended (time.time()), and the bytes sent."""

    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), Handler)
        self.routes = {}
        self.requests = []
        self.lock = threading.Lock()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.server_address[1], path)

    def sent(self, path):
        with self.lock:
            return sum(r["sent"] for r in self.requests if r["path"] == path)


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        record = {"path": self.path, "start": time.time(), "end": None, "sent": 0,
                  "whole": False}
        with self.server.lock:
            self.server.requests.append(record)
        route = self.server.routes.get(self.path)
        if route is None:
            route = Route(b"not found")
            self.send_response(404)
        else:
            time.sleep(route.delay)
            self.send_response(200)
        self.send_header("Content-Length", str(len(route.body)))
        self.end_headers()
        chunk = 8192
        started = time.monotonic()
        try:
            for offset in range(0, len(route.body), chunk):
                if route.cut_after is not None and time.monotonic() - started >= route.cut_after:
                    self.close_connection = True
                    break
                self.wfile.write(route.body[offset:offset + chunk])
                with self.server.lock:
                    record["sent"] += len(route.body[offset:offset + chunk])
                if route.rate:
                    # Paced against the start, so that the sleeps' overshoot does not add up.
                    due = started + (offset + chunk) / route.rate
                    time.sleep(max(0.0, due - time.monotonic()))
            else:
                record["whole"] = True
            self.wfile.flush()
        except OSError:
            self.close_connection = True
        record["end"] = time.time()

    def log_message(self, *args):
        pass


def package(size):
    """A release package whose length is mostly a file of random bytes, stored: its bytes on
    the wire are its size whatever the compression."""
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_STORED) as archive:
        archive.writestr("readme.txt", b"Tallowmere 2.0\r\n")
        archive.writestr("levels/forest.map", b"forest\r\n")
        archive.writestr("music.dat", os.urandom(size))
    return data.getvalue()


def signed_server_ini(folder, body, url):
    """server.ini announcing version 2 in `body`, signed with the tests' key."""
    path = os.path.join(folder, "release-2.zip")
    write(path, body)
    lines = subprocess.run(["bash", os.path.join(ROOT, "scripts", "sign-package.sh"), KEY,
                            path, "2"], check=True, capture_output=True, text=True,
                           stdin=subprocess.DEVNULL).stdout.split()
    os.remove(path)
    return ("[upgrade]\r\n" + "".join(line + "\r\n" for line in lines)
            + "url=%s\r\n" % url).encode()


# --- One run of updater.exe, watched -----------------------------------------------------------

def application_starts(app):
    try:
        log = read(os.path.join(app, "Tallowmere.log")).decode("ascii", "replace")
    except OSError:
        return []
    return [line for line in log.splitlines() if line.startswith("started")]


def client_version(app):
    section = None
    for line in read(os.path.join(app, "client.ini")).decode("ascii").splitlines():
        if line.startswith("["):
            section = line.strip()
        elif section == "[upgrade]" and line.startswith("ver="):
            return line[4:]
    return None


def log_times(app):
    """updater.log's lines as (time.time() of the line, text)."""
    try:
        text = read(os.path.join(app, "updater.log")).decode("ascii", "replace")
    except OSError:
        return []
    lines = []
    for found in re.finditer(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\.(\d{3}) (.*?)\r?$", text, re.M):
        stamp = time.mktime(time.strptime(found.group(1), "%Y-%m-%d %H:%M:%S"))
        lines.append((stamp + int(found.group(2)) / 1000, found.group(3)))
    return lines


class Watch(threading.Thread):
    """Looks at the display about every 50 ms while a run goes on: first whether the application has
    started, then which named top-level windows there are. A window seen in a look whose
    application check had already found the application running was there after the
    application started."""

    def __init__(self, env, app):
        super().__init__(daemon=True)
        self.env, self.app = env, app
        self.samples = []  # (time.time(), application started, [Window])
        self.stopping = threading.Event()
        self.lock = threading.Lock()

    def run(self):
        while not self.stopping.is_set():
            started = bool(application_starts(self.app))
            windows = top_level_windows(self.env)
            with self.lock:
                self.samples.append((time.time(), started, windows))
            self.stopping.wait(0.05)

    def stop(self):
        self.stopping.set()
        self.join()

    def shown(self):
        """(time, application started, window) for each look at each shown window."""
        with self.lock:
            return [(t, started, w) for t, started, windows in self.samples
                    for w in windows if w.viewable]

    def first_shown(self, prefix):
        """(time, window) of the first look at a shown window whose name starts with the
        prefix; a false value when there was none."""
        for t, _, window in self.shown():
            if window.name.startswith(prefix):
                return t, window
        return ()

    def largest_gap(self):
        """The longest time between two looks: a window shown longer is never missed."""
        with self.lock:
            times = [t for t, _, _ in self.samples]
        return max((b - a for a, b in zip(times, times[1:])), default=float("inf"))


class Run:
    """updater.exe in a program folder at version 1, with the watch going from before its start
    until the application has started (or 30 s after the updater's exit)."""

    def __init__(self, wine, folder, server, settings, during=None):
        self.app = os.path.join(folder, "App")
        os.makedirs(self.app)
        for name in ("updater.exe", "Tallowmere.exe"):
            shutil.copy2(os.path.join(ARGS.bin, name), self.app)
        for name in ("curl.exe", "7za.exe"):
            shutil.copy2(os.path.join(ARGS.tools, name), self.app)
        write(os.path.join(self.app, "readme.txt"), b"Tallowmere 1.0\r\n")
        write(os.path.join(self.app, "client.ini"),
              ("[air]\r\nurl=%s\r\n[upgrade]\r\nver=1\r\nlog=1\r\n%s"
               % (server.url("/server.ini"), "".join(s + "\r\n" for s in settings))).encode())
        self.env = env = wine.env
        self.watch = Watch(env, self.app)
        self.watch.start()
        self.launched = time.time()
        try:
            with open(os.path.join(folder, "updater.out"), "wb") as out:
                process = subprocess.Popen(["wine", os.path.join(self.app, "updater.exe")],
                                           cwd=self.app, env=env, stdin=subprocess.DEVNULL,
                                           stdout=out, stderr=out)
                try:
                    if during:
                        during(self)
                    self.status = process.wait(timeout=300)
                finally:
                    if process.poll() is None:
                        process.kill()
                        process.wait()
            self.ended = time.time()
            # The updater does not wait for the application; give it time to write its line.
            deadline = time.monotonic() + 60
            while not application_starts(self.app) and time.monotonic() < deadline:
                time.sleep(0.05)
            time.sleep(0.3)
        finally:
            self.watch.stop()
        self.log = log_times(self.app)

    def logged(self, text):
        """When updater.log's first line holding the text was written, or None."""
        for t, line in self.log:
            if text in line:
                return t
        return None

    def log_text(self):
        return "\n".join(line for _, line in self.log)


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    return condition()


class ProgressWindow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="progress_window-")
        cls.display = VirtualDisplay(os.path.join(cls.folder, "xvfb.log"))
        cls.wine = Wine(prefix(), cls.display.name)
        try:
            cls.wine.up()
            cls.highlight = cls.wine.highlight()
        except BaseException:
            cls.wine.down()
            cls.display.stop()
            raise
        cls.failed = False

    @classmethod
    def tearDownClass(cls):
        cls.wine.down()
        cls.display.stop()
        if cls.failed:
            print("progress_test: folder kept: %s" % cls.folder, file=sys.stderr)
        else:
            # The pictures stay for a look; the program folders go.
            for name in os.listdir(cls.folder):
                path = os.path.join(cls.folder, name)
                if os.path.isdir(path):
                    shutil.rmtree(path, ignore_errors=True)
            print("progress_test: pictures of the window in %s" % cls.folder, file=sys.stderr)

    def setUp(self):
        self.server = UpdateServer()
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.case_folder = tempfile.mkdtemp(prefix=self.id().split(".")[-1] + "-",
                                            dir=self.folder)

    def tearDown(self):
        self.server.shutdown()
        self.server.server_close()
        # A failed check (of a subtest too) keeps the folders for a look.
        if not self._outcome.success:
            type(self).failed = True

    def serve(self, size, rate=None, cut_after=None, signed=True, version=b"2"):
        body = package(size)
        self.server.routes["/release-2.zip"] = Route(body, rate=rate, cut_after=cut_after)
        url = self.server.url("/release-2.zip")
        if signed:
            ini = signed_server_ini(self.case_folder, body, url)
        else:
            ini = b"[upgrade]\r\nver=%s\r\nurl=%s\r\n" % (version, url.encode())
        self.server.routes["/server.ini"] = Route(ini)
        return body

    def run_update(self, settings, during=None, name="run"):
        folder = os.path.join(self.case_folder, name)
        os.makedirs(folder)
        return Run(self.wine, folder, self.server, settings, during)

    def pubkey(self):
        return read(PUBKEY).decode("ascii").strip()

    def describe(self, run):
        shown = run.watch.shown()
        seen = sorted({(w.name, w.program) for _, _, w in shown})
        return ("\nwindows shown: %r\nexit status %r\nupdater.log:\n%s"
                % (seen, run.status, run.log_text()))

    def assert_gone_before_the_application(self, run):
        late = [(t - run.launched, w) for t, started, w in run.watch.shown() if started]
        self.assertEqual(late, [], "a window still shown once the application had started"
                         + self.describe(run))
        # Once the updater has ended, none of its windows is left, shown or hidden.
        with run.watch.lock:
            last = run.watch.samples[-1][2]
        self.assertEqual([w for w in last if w.program == "updater.exe"
                          or w.name.startswith("Tallowmere: ")], [],
                         "windows left after the run" + self.describe(run))
        starts = application_starts(run.app)
        self.assertEqual(len(starts), 1, starts)

    def assert_no_window(self, run, shortest=1.5):
        """No window of the run was shown. A window shown for `shortest` seconds would have
        been seen: the watcher's looks (slower on a loaded machine) must come closer together."""
        self.assertLess(run.watch.largest_gap(), shortest,
                        "the display was not looked at often enough to see a window")
        shown = [(round(t - run.launched, 2), w) for t, _, w in run.watch.shown()]
        self.assertEqual(shown, [], "a window shown" + self.describe(run))
        self.assertEqual(run.status, 0, self.describe(run))
        self.assertEqual(len(application_starts(run.app)), 1)

    def assert_captions(self, run, title):
        """Every shown window of the updater is captioned with the title and a step, and the
        steps come in their order."""
        order = []
        for _, _, window in run.watch.shown():
            self.assertEqual(window.program, "updater.exe", window)
            self.assertIn(window.name, ["%s: %s" % (title, step) for step in STEPS],
                          self.describe(run))
            step = STEPS.index(window.name.split(": ", 1)[1])
            if not order or order[-1] != step:
                order.append(step)
        self.assertEqual(order, sorted(order), "steps out of order: %r" % (
            [STEPS[s] for s in order]))
        return [STEPS[s] for s in order]

    # --- The cases ---

    def test_window_follows_a_slow_download_and_goes_before_the_application(self):
        total = 3 * MB
        body = self.serve(total, rate=500 * 1024)
        shots = []

        def photograph(run):
            seen = wait_for(lambda: run.watch.first_shown("Tallowmere: "), 30)
            if not seen:
                return
            window = seen[1]
            for pause in (0.3, 2.0):
                time.sleep(pause)
                before = window_name(run.env, window.id)
                picture = screenshot(run.env, window.id)
                sent = self.server.sent("/release-2.zip")
                after = window_name(run.env, window.id)
                shots.append(({before, after}, picture, sent))

        run = self.run_update([self.pubkey(), "progress=1"], during=photograph)
        seen = run.watch.first_shown("Tallowmere: ")
        self.assertTrue(seen, "no window during the update" + self.describe(run))
        self.assertEqual(seen[1].name, "Tallowmere: downloading")

        due = run.logged("update due")
        self.assertIsNotNone(due, run.log_text())
        package_asked = min(r["start"] for r in self.server.requests
                            if r["path"] == "/release-2.zip")
        timings = ("launched +%.2f s: update due; +%.2f s: package asked; +%.2f s: window "
                   "shown (%.2f s after the update was due); +%.2f s: updater ended"
                   % (due - run.launched, package_asked - run.launched, seen[0] - run.launched,
                      seen[0] - due, run.ended - run.launched))
        print("progress_test: " + timings, file=sys.stderr)
        self.assertGreaterEqual(seen[0] - due, 0.8, timings)
        self.assertLessEqual(seen[0] - due, 3.0, timings)
        steps = self.assert_captions(run, "Tallowmere")
        print("progress_test: captions in turn: %s" % ", ".join(steps), file=sys.stderr)

        self.assertEqual(len(shots), 2, "no pictures taken" + self.describe(run))
        for number, (names, picture, sent) in enumerate(shots):
            write(os.path.join(self.folder, "downloading-%d.png" % (number + 1)), picture.png())
            self.assertEqual(names, {"Tallowmere: downloading"},
                             "picture %d was not taken during the download" % (number + 1))
        fills = []
        for names, picture, sent in shots:
            fill = picture.fill(self.highlight)
            self.assertGreater(fill[0], 0, "no bar filled with the highlight colour %r: see %s"
                               % (self.highlight, self.folder))
            empty = picture.empty_after(fill)
            share = (fill[2] - fill[1] + 1) / (fill[2] - fill[1] + 1 + empty)
            print("progress_test: bar %d%% filled (x %d to %d, %d empty after) when %d%% of the "
                  "package was sent" % (share * 100, fill[1], fill[2], empty, sent * 100 / total),
                  file=sys.stderr)
            fills.append((fill, empty, share, sent))
        (early, _, early_share, _), (later, later_empty, later_share, later_sent) = fills
        # Filled from the left: the same left end, the right end further on.
        self.assertLessEqual(abs(later[1] - early[1]), 1, fills)
        self.assertGreater(later[2], early[2], fills)
        self.assertLess(later_sent, len(body), "the download was over before the second picture")
        self.assertGreaterEqual(later_empty, 5, "the bar was full before the download was")
        # The bar measures the bytes against the signed length: about the share sent so far.
        for fill, empty, share, sent in fills:
            self.assertLess(abs(share - sent / total), 0.15, fills)

        self.assertEqual(run.status, 0, self.describe(run))
        self.assertEqual(client_version(run.app), "2")
        self.assertEqual(read(os.path.join(run.app, "readme.txt")), b"Tallowmere 2.0\r\n")
        self.assert_gone_before_the_application(run)

    def test_closing_the_window_hides_it_and_the_update_goes_on(self):
        self.serve(3 * MB, rate=500 * 1024)
        closed = {}

        def close(run):
            seen = wait_for(lambda: run.watch.first_shown("Tallowmere: "), 30)
            if not seen:
                return
            closed["window"] = seen[1]
            close_window(self.display.name, seen[1].id)
            closed["at"] = time.time()
            time.sleep(1.0)
            # Hidden, not destroyed: the X window is still there, unmapped.
            closed["a second later"] = [w for w in top_level_windows(run.env)
                                        if w.id == seen[1].id]

        run = self.run_update([self.pubkey(), "progress=1"], during=close)
        self.assertIn("window", closed, "no window during the update" + self.describe(run))
        window, at = closed["window"], closed["at"]
        self.assertEqual([(w.name, w.viewable) for w in closed["a second later"]],
                         [("Tallowmere: downloading", False)],
                         "the window a second after it was closed")
        again = [(round(t - at, 2), w) for t, _, w in run.watch.shown() if t > at + 0.5]
        print("progress_test: closed at +%.2f s; shown again afterwards: %r"
              % (at - run.launched, again), file=sys.stderr)
        self.assertEqual(again, [], "the window came back after it was closed")
        self.assertEqual(run.status, 0, self.describe(run))
        self.assertEqual(client_version(run.app), "2", run.log_text())
        self.assertTrue([r for r in self.server.requests if r["whole"]
                         and r["path"] == "/release-2.zip"], "the download stopped")
        self.assert_gone_before_the_application(run)

    def test_no_window_unless_progress_is_1(self):
        self.serve(1536 * 1024, rate=500 * 1024)
        for settings in ([self.pubkey()], [self.pubkey(), "progress=0"],
                         [self.pubkey(), "progress=2"], [self.pubkey(), "progress=yes"],
                         [self.pubkey(), "progress="]):
            with self.subTest(settings=settings[1:]):
                run = self.run_update(settings, name="run-%d" % len(os.listdir(self.case_folder)))
                self.assert_no_window(run)
                # The download did take seconds: a window had had time to show.
                self.assertGreater(run.ended - run.logged("update due"), 2.5, run.log_text())
                self.assertEqual(client_version(run.app), "2")

    def test_no_window_when_no_update_is_due_however_long_the_check(self):
        # server.ini takes 2.5 s to come and announces the installed version.
        self.serve(1024, signed=False, version=b"1")
        self.server.routes["/server.ini"].delay = 2.5
        run = self.run_update(["progress=1"])
        self.assert_no_window(run)
        self.assertIsNotNone(run.logged("no update"), run.log_text())
        self.assertEqual(client_version(run.app), "1")

    def test_no_window_for_a_quick_update(self):
        # The second second counts from the update, not from the run: a check of server.ini
        # that takes 2 s does not make a quick update show the window.
        for check_delay in (0.0, 2.0):
            with self.subTest(check_delay=check_delay):
                self.serve(64 * 1024)
                self.server.routes["/server.ini"].delay = check_delay
                run = self.run_update([self.pubkey(), "progress=1"],
                                      name="check-%g" % check_delay)
                due, started = run.logged("update due"), run.logged("application:")
                self.assertEqual(client_version(run.app), "2", run.log_text())
                self.assertGreaterEqual(due - run.launched, check_delay, run.log_text())
                if started - due >= 0.9:
                    self.skipTest("the small update took %.2f s here: not a quick one"
                                  % (started - due))
                print("progress_test: the quick update took %.2f s (%.2f s after the start)"
                      % (started - due, started - run.launched), file=sys.stderr)
                # A window of this update could only be shown while it ran.
                if run.watch.largest_gap() >= started - due:
                    self.skipTest("the display was looked at only every %.2f s here, the update "
                                  "took %.2f s: a window could not be seen"
                                  % (run.watch.largest_gap(), started - due))
                self.assert_no_window(run, started - due)

    def test_window_gone_when_the_update_fails(self):
        # The download cut after 3 s; a package whole but not the signed one (a byte changed).
        for way in ("cut", "changed"):
            with self.subTest(way=way):
                body = self.serve(3 * MB, rate=500 * 1024,
                                  cut_after=3.0 if way == "cut" else None)
                if way == "changed":
                    route = self.server.routes["/release-2.zip"]
                    route.body = body[:-100] + bytes([body[-100] ^ 1]) + body[-99:]
                self.server.requests.clear()
                run = self.run_update([self.pubkey(), "progress=1"], name=way)
                self.assertTrue(run.watch.first_shown("Tallowmere: "),
                                "no window during the download" + self.describe(run))
                self.assert_captions(run, "Tallowmere")
                self.assertEqual(run.status, 0, self.describe(run))
                self.assertEqual(client_version(run.app), "1")
                self.assertEqual(read(os.path.join(run.app, "readme.txt")),
                                 b"Tallowmere 1.0\r\n")
                whole = [r for r in self.server.requests
                         if r["whole"] and r["path"] == "/release-2.zip"]
                self.assertEqual(bool(whole), way == "changed", self.server.requests)
                self.assert_gone_before_the_application(run)

    def test_the_wait_for_the_launcher_is_shown(self):
        """While the installation waits for the program that [run] wait= names, the caption
        says so, and the steps go on once it has ended."""
        self.serve(1536 * 1024, rate=500 * 1024)
        launcher = os.path.join(self.case_folder, "MyLauncher.exe")
        shutil.copy2(os.path.join(ARGS.bin, "Quenbrook.exe"), launcher)
        running = subprocess.Popen(["wine", launcher, "sleep", "10000"], env=self.wine.env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            run = self.run_update([self.pubkey(), "progress=1", "[run]", "wait=MyLauncher.exe"])
        finally:
            if running.poll() is None:
                running.kill()
            running.wait()
        steps = self.assert_captions(run, "Tallowmere")
        print("progress_test: captions in turn: %s" % ", ".join(steps), file=sys.stderr)
        self.assertIn("waiting", steps, self.describe(run))
        self.assertEqual(running.returncode, 0, "the launcher did not run its time out")
        self.assertEqual(run.status, 0, self.describe(run))
        self.assertEqual(client_version(run.app), "2", run.log_text())
        self.assert_gone_before_the_application(run)

    def test_the_caption_names_the_title(self):
        self.serve(1536 * 1024, rate=500 * 1024)
        run = self.run_update([self.pubkey(), "progress=1", "title=My Game"])
        seen = run.watch.first_shown("My Game: ")
        self.assertTrue(seen, "no window" + self.describe(run))
        self.assertEqual(seen[1].name, "My Game: downloading")
        self.assert_captions(run, "My Game")
        self.assertEqual(client_version(run.app), "2")
        self.assert_gone_before_the_application(run)


def prefix():
    return ARGS.prefix or os.path.join(os.path.dirname(os.path.abspath(ARGS.bin)),
                                       "wineprefix-display")


def make_picture(path):
    """README's picture: a slow signed update, photographed once the bar is part filled."""
    folder = tempfile.mkdtemp(prefix="progress_picture-")
    display = VirtualDisplay(os.path.join(folder, "xvfb.log"))
    wine = Wine(prefix(), display.name)
    server = UpdateServer()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    result = {}
    try:
        wine.up()
        highlight = wine.highlight()
        total = 8 * MB
        body = package(total)
        server.routes["/release-2.zip"] = Route(body, rate=1 * MB)
        server.routes["/server.ini"] = Route(signed_server_ini(folder, body,
                                                               server.url("/release-2.zip")))

        def photograph(run):
            seen = wait_for(lambda: run.watch.first_shown("Tallowmere: "), 30)
            if not seen:
                return
            window = seen[1]
            wait_for(lambda: server.sent("/release-2.zip") >= 0.4 * len(body), 30)
            time.sleep(0.3)
            picture = screenshot(wine.env, window.id)
            fill = picture.fill(highlight)
            if (window_name(wine.env, window.id) == "Tallowmere: downloading" and fill[0] > 0
                    and picture.empty_after(fill) >= 5):
                result["picture"] = picture

        Run(wine, os.path.join(folder, "run"), server,
            [read(PUBKEY).decode("ascii").strip(), "progress=1"], during=photograph)
    finally:
        server.shutdown()
        server.server_close()
        wine.down()
        display.stop()
    if "picture" not in result:
        print("progress-picture: no part-filled window during the download; folder kept: %s"
              % folder, file=sys.stderr)
        return 1
    write(path, result["picture"].png())
    shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build's bin folder")
    parser.add_argument("--tools", required=True, help="folder with curl.exe and 7za.exe")
    parser.add_argument("--picture", help="write a picture of the window to this PNG file")
    parser.add_argument("--prefix", help="the Wine prefix to run in (default: "
                        "BUILD/wineprefix-display)")
    ARGS, rest = parser.parse_known_args()
    if ARGS.picture:
        sys.exit(make_picture(ARGS.picture))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
