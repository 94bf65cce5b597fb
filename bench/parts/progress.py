"""The progress window. The full update of the release with [upgrade] progress=1 in client.ini
against the same update without it: one program folder holding release 1, prepared anew before
each run, log=1 in both; a warm-up round, then turn about. The window needs an X display: an
Xvfb of the bench's own (BENCH_DISPLAYS picks its number), and a wineserver started anew on it,
for both sides alike, so that the setting alone differs. A thread looks at the display's windows
during every run: a run with the setting must have shown "Tallowmere: <step>", one without no
such window; each run must also have installed the release whole and started the
application."""
import itertools
import os
import shutil
import subprocess

from common.display import WindowWatch, restart_wineserver, start_xvfb, stop_process
from common.logs import DONE_LINE, client_version, expect_line, is_leftover, leftovers, remove, run_log
from common.timing import DEVNULL, Contender, Failed, ratios
from common.tree import tree_matches

SUMMARY = "the full update with progress=1 against the same without it, on an Xvfb"


def run(bench):
    tree, wine = bench.tree, bench.wine
    package = bench.full_package()
    for tool in ("Xvfb", "xwininfo"):
        if not shutil.which(tool):
            raise Failed("the progress window needs %s (packages xvfb and x11-utils)" % tool)
    bench.note("progress window: starting Xvfb and a wineserver on it")
    xvfb, display = start_xvfb(bench.path("xvfb.log"), bench.args.displays)
    os.environ["DISPLAY"] = display
    try:
        restart_wineserver(wine, os.environ)
        # Without a window manager, Wine waits up to 2 s for one to acknowledge a "managed"
        # window it destroys; Xvfb has none, and the window goes just before the application
        # starts, so every run with it would pay for that wait, as no run on a desktop with a
        # window manager does. Unmanaged windows are drawn and destroyed by Wine alone.
        done = subprocess.run([wine, "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed",
                               "/d", "N", "/f"], stdin=DEVNULL, stdout=DEVNULL, stderr=DEVNULL)
        if done.returncode != 0:
            raise Failed("wine reg add of the X11 driver's Managed value exited %d" % done.returncode)

        shown = bench.program_folder("progress")
        subprocess.run(["cp", "-r", bench.tree_root + "/.", shown], check=True)  # release 1 installed
        starts = [0]

        def side(label, setting):
            watch = WindowWatch(display, "Tallowmere: ")
            steps = []  # per run, warm-up first: the words the window was shown with

            def prepare():
                bench.client_ini(shown, "%s/newer/server.ini" % bench.base, 1, upgrade=setting)
                for name in os.listdir(shown):
                    if is_leftover(name) or name in ("server.ini", "updater.log"):
                        remove(os.path.join(shown, name))
                os.sync()
                watch.start()  # last, so that it looks at the run alone

            def check():
                watch.stop()
                if watch.failure:
                    return watch.failure
                problem = expect_line(run_log(shown), DONE_LINE)
                if problem:
                    return problem
                if client_version(shown) != 2:
                    return "client.ini does not hold version 2"
                if leftovers(shown):
                    return "%s left behind" % ", ".join(leftovers(shown))
                if not tree_matches(shown, tree):
                    return "the release is not installed whole"
                if setting and not watch.shown:
                    return ("no window \"Tallowmere: ...\" was shown on %s during the run%s"
                            % (display, " (one was made, never shown)" if watch.present else ""))
                if not setting and watch.present:
                    return "a window \"Tallowmere: %s\" was on %s during the run" % (
                        (watch.shown or ["..."])[0], display)
                steps.append(list(watch.shown))
                return bench.started_application(shown, starts)

            contender = Contender(label, [[wine, os.path.join(shown, "updater.exe")]], prepare, check, cwd=shown)
            contender.steps = steps
            return contender

        with_window = side("updater.exe with progress=1", "progress=1\n")
        without_window = side("updater.exe without progress=", "")
        for index in range(bench.update_rounds + 1):
            bench.note("progress window: round %d of %d%s"
                       % (index, bench.update_rounds, " (warm-up)" if index == 0 else ""))
            order = [with_window, without_window] if index % 2 else [without_window, with_window]
            for contender in order:
                contender.run(record=index > 0)
    finally:
        # The wineserver drawing on the display goes before the display, and a display-less
        # one takes its place, as scripts/bench.sh started it.
        del os.environ["DISPLAY"]
        subprocess.run(["wineserver", "-k"], stdin=DEVNULL, stdout=DEVNULL, stderr=DEVNULL)
        subprocess.run(["wineserver", "-w"], stdin=DEVNULL, stdout=DEVNULL, stderr=DEVNULL)
        stop_process(xvfb)
        restart_wineserver(wine, os.environ)
    shutil.rmtree(shown)

    report = bench.report
    report.heading("Progress window: the full update with [upgrade] progress=1 against the same without"
                   " (package %.1f MB; Xvfb, unmanaged windows; %d runs of each, turn about)"
                   % (package["bytes"] / 1e6, bench.update_rounds))
    report.times("  updater.exe, whole run: progress=1", with_window)
    report.times("  updater.exe, whole run: no progress window", without_window)
    report.ratio("  ratio progress / plain", ratios(with_window, without_window), remark="goal: at most 1.05")
    timed_steps = with_window.steps[1:]  # the warm-up run's left out like its time
    seen = []
    for words in itertools.chain.from_iterable(timed_steps):
        if words not in seen:
            seen.append(words)
    report.value("  steps seen in the window", "", "", ", ".join(
        "%s (%d of %d runs)" % (words, sum(words in run for run in timed_steps), len(timed_steps))
        for words in seen))
