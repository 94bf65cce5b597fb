"""A release that drops 400 files. Release 2 is the tree less 400 of its files (the same ones
each time, from the seed) and the folders they alone filled; publish.sh's package of it is
installed over release 1 in one program folder, turn about: with release 1's manifest
installed, which lists the 400 files (they are removed), and with release 2's own, which does
not (they stay, as a player's files would). The same package, the same files on disk before
each run: the installed manifest alone differs. Checked: the log's "install: done" and its
"remove: N files and M folders" line (or no removal at all), version 2, nothing left, release 2
whole, its manifest installed, the dropped files and emptied folders gone (or all still there,
untouched), the application started."""
import os
import random
import shutil

from common.logs import DONE_LINE, UPDATE_STEPS, clear_folder, client_version, expect_line, leftovers, run_log, step_times
from common.timing import Contender, Failed, differences, ratios, turn_about
from common.tree import holds, manifest_of, tree_matches, write_bytes

SUMMARY = "a release that drops 400 files, with and without the manifest listing them"


def run(bench):
    tree, wine = bench.tree, bench.wine
    dropped = sorted(random.Random(bench.args.seed + 400).sample(sorted(tree["listing"]),
                                                                 min(400, bench.args.files // 10)))
    bench.note("publishing a release that drops %d files" % len(dropped))
    release_a, _ = bench.release_folder("removal-release-1")
    release_b, emptied = bench.release_folder("removal-release-2", drop=dropped)
    published = bench.publish(release_b, 2, "removal")
    manifest_a = manifest_of(release_a)
    if len(manifest_a.splitlines()) - len(published["manifest"].splitlines()) != len(dropped):
        raise Failed("release 1's manifest does not list %d files more than release 2's" % len(dropped))
    tree_b = dict(tree, listing={rel: size for rel, size in tree["listing"].items() if rel not in dropped},
                  dirs=[d for d in tree["dirs"] if d not in emptied])
    folder = bench.installed_folder("removal-client", release_a)
    starts = [0]
    logs = {"drop": [], "keep": []}

    def prepare(manifest):
        def prepared():
            clear_folder(folder)
            for rel in dropped:
                path = os.path.join(folder, rel)
                if not os.path.exists(path):
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    shutil.copy2(os.path.join(bench.tree_root, rel), path)
            bench.client_ini(folder, published["url"], 1)
            write_bytes(os.path.join(folder, "updater.manifest"), manifest)
            os.sync()
        return prepared

    def check(side):
        def checked():
            lines = run_log(folder)
            problem = expect_line(lines, DONE_LINE)
            if problem:
                return problem
            removed = [line for line in lines if " remove: " in line]
            if client_version(folder) != 2:
                return "client.ini holds version %s, not 2" % client_version(folder)
            if leftovers(folder):
                return "%s left behind" % ", ".join(leftovers(folder))
            if not tree_matches(folder, tree_b):
                return "release 2 is not installed whole"
            if not holds(os.path.join(folder, "updater.manifest"), published["manifest"]):
                return "the installed updater.manifest is not release 2's"
            present = [rel for rel in dropped if os.path.lexists(os.path.join(folder, rel))]
            if side == "drop":
                said = "remove: %d files and %d folders that the release no longer carries" % (
                    len(dropped), len(emptied))
                if not any(line.endswith(said) for line in lines):
                    return "updater.log does not say \"%s\" but: %s" % (said, removed or "nothing of it")
                if present:
                    return "%d of the dropped files are still there (%s)" % (len(present), present[0])
                if [d for d in emptied if os.path.lexists(os.path.join(folder, d))]:
                    return "a folder that only dropped files filled is still there"
            else:
                if removed:
                    return "updater.log says %s" % removed[0]
                if len(present) != len(dropped) or any(
                        os.path.getsize(os.path.join(folder, rel)) != tree["listing"][rel] for rel in dropped):
                    return "a file that no manifest lists was changed or removed"
            logs[side].append(lines)
            return bench.started_application(folder, starts)
        return checked

    drop = Contender("drops %d" % len(dropped), [[wine, os.path.join(folder, "updater.exe")]],
                     prepare(manifest_a), check("drop"), cwd=folder)
    keep = Contender("drops none", [[wine, os.path.join(folder, "updater.exe")]],
                     prepare(published["manifest"]), check("keep"), cwd=folder)
    turn_about([drop, keep], bench.update_rounds, bench.note, "removal of %d files" % len(dropped))

    report = bench.report
    report.heading("A release that drops %d of the tree's files (publish.sh's signed package of the"
                   " other %d, %.1f MB; %d runs each, turn about)"
                   % (len(dropped), len(tree_b["listing"]), published["bytes"] / 1e6, bench.update_rounds))
    report.times("  updater.exe, whole run: %d files removed (release 1's manifest installed)" % len(dropped), drop)
    report.times("  updater.exe, whole run: none removed (release 2's manifest installed)", keep)
    report.milliseconds("  time the removal adds, run by run", differences(drop, keep))
    report.ratio("  ratio files removed / none removed", ratios(drop, keep))
    install_step = UPDATE_STEPS[-1]
    step_drop = step_times(logs["drop"], *install_step[1:])
    step_keep = step_times(logs["keep"], *install_step[1:])
    report.figure("    installation step (log): files removed", step_drop)
    report.figure("    installation step (log): none removed", step_keep)
    report.milliseconds("    time the removal adds to the installation step, run by run",
                        [a - b for a, b in zip(step_drop, step_keep)])
