"""A display for the progress window: an Xvfb of the bench's own, the prefix's wineserver
started anew on it, and a watch of the windows it shows."""
import os
import re
import select
import subprocess
import threading
import time

from common.timing import DEVNULL, Failed


def start_xvfb(log_path, displays=None, seconds=20):
    """An Xvfb of the bench's own: on the first display of `displays` (numbers) that is free,
    or, without them, on one that Xvfb finds free itself. The process and its display, ":N".
    Xvfb writes the number it took (-displayfd) once it takes connections."""
    for number in (displays or [None]):
        if number is not None and os.path.exists("/tmp/.X%d-lock" % number):
            continue
        reader, writer = os.pipe()
        log = open(log_path, "wb")
        try:
            xvfb = subprocess.Popen(["Xvfb"] + ([":%d" % number] if number is not None else [])
                                    + ["-displayfd", str(writer), "-screen", "0", "1024x768x24",
                                       "-nolisten", "tcp"], stdin=DEVNULL, stdout=log, stderr=log,
                                    pass_fds=(writer,))
        finally:
            os.close(writer)
            log.close()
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
        if answer.strip().isdigit():
            return xvfb, ":" + answer.strip().decode()
        stop_process(xvfb)
    with open(log_path, errors="replace") as log:
        said = log.read().strip().splitlines()[-1:] or ["nothing"]
    raise Failed("Xvfb gave no display number%s (it said: %s)"
                 % (" on :%d to :%d" % (displays[0], displays[-1]) if displays else "", said[0]))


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
