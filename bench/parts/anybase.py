"""Updates from any release, by the release's files. Release 1 is the tree with Tallowmere.exe;
releases 2 to 6 each change three files (2% of the tree's bytes together, new random bytes)
that no other release changes and add one; release 7 is release 6 with one byte of its largest
file changed. publish.sh publishes them one after the other into one folder, whose objects
accumulate as a publisher's do, signed, each with a delta from the release before it (release 6
also from 4 and from 1). A player's program folder holds its release as an installation by this
updater leaves it: the files (hard links to the release folder, so that setting the folder back
keeps their times), the manifest and the file records, which one repair run made. Timed, turn
about: players 1, 2 and 5 releases behind updating to release 6 by its files, and by today's
delta from the same base (server.ini without [files]); a repair of 10 files (5 missing, 5 of
their size with other bytes); the full update of a release of another tree over release 1
(nothing matches), by a server.ini with the files (which the updater passes over for the
package) and without; the run with no update due, beside the baseline build; publish.sh of
release 6 with three --from, this one and the one of BENCH_TODAY_REF (by default where this
branch left main), and this one without --from. Counted: the body bytes the server sent, against
the compressed bytes of the files that differ, the full package and the chain of one delta per
release. Checked: each run's log line (the way it took, no file read that its record stood for),
the version, every file by its size and the changed ones by their bytes, nothing left over."""
import os
import random
import shutil
import subprocess
import time
import zipfile

from common.logs import run_log, said_instead
from common.server import RangeHandler, start_server
from common.timing import DEVNULL, Failed, run_timed
from common.tree import remove_folder, changed_bytes, holds, make_release_tree, pick_changed_files, replace_file

SUMMARY = ("updates from any release by the release's files (1, 2, 5 behind, a repair, nothing"
           " matching) against deltas and the package; publish.sh's time")

OWN = ("updater.exe", "curl.exe", "7za.exe", "updater-baseline.exe")


def today_scripts(bench):
    """The scripts folder of BENCH_TODAY_REF (by default where this branch left main), or None
    where git cannot tell one."""
    root = os.path.abspath(os.path.join(bench.scripts, ".."))
    ref = os.environ.get("BENCH_TODAY_REF")
    if not ref:
        found = subprocess.run(["git", "-C", root, "merge-base", "HEAD", "main"], stdin=DEVNULL,
                               stdout=subprocess.PIPE, stderr=DEVNULL, text=True)
        ref = found.stdout.strip() if found.returncode == 0 else None
    if not ref:
        return None, None
    folder = bench.path("today")
    os.makedirs(folder)
    archive = subprocess.Popen(["git", "-C", root, "archive", ref], stdin=DEVNULL,
                               stdout=subprocess.PIPE, stderr=DEVNULL)
    subprocess.run(["tar", "-x", "-C", folder], stdin=archive.stdout, check=True)
    if archive.wait() != 0:
        return None, None
    return os.path.join(folder, "scripts"), ref


def run(bench):
    tree, wine, rounds = bench.tree, bench.wine, bench.update_rounds
    listing = dict(tree["listing"])
    releases, changed = {}, {}
    releases[1], _ = bench.release_folder("anybase-release-1")
    taken = set()
    for version in range(2, 7):
        folder = bench.path("anybase-release-%d" % version)
        subprocess.run(["cp", "-al", releases[version - 1], folder], check=True)
        free = {rel: size for rel, size in tree["listing"].items() if rel not in taken}
        picked = pick_changed_files(free, 0.02 * tree["bytes"] / sum(free.values()))
        taken.update(picked)
        for rel in picked:
            replace_file(os.path.join(folder, rel),
                         changed_bytes(bench.args.seed + version, rel, listing[rel]))
        added = "%s/notes-%d.txt" % (tree["dirs"][version % len(tree["dirs"])], version)
        replace_file(os.path.join(folder, added),
                     ("What is new in release %d.\r\n" % version).encode() * 100)
        listing[added] = os.path.getsize(os.path.join(folder, added))
        changed[version] = picked + [added]
        releases[version] = folder
    largest = max(tree["listing"], key=lambda rel: tree["listing"][rel])
    releases[7] = bench.path("anybase-release-7")
    subprocess.run(["cp", "-al", releases[6], releases[7]], check=True)
    with open(os.path.join(releases[6], largest), "rb") as source:
        data = bytearray(source.read())
    data[len(data) // 2] ^= 0x01
    replace_file(os.path.join(releases[7], largest), bytes(data))
    changed[7] = [largest]
    bench.note("writing a release of another tree")
    releases[9] = bench.path("anybase-release-other")
    other = make_release_tree(releases[9], bench.args.seed + 1, bench.args.files, bench.args.folders)
    shutil.copy2(bench.exe("Tallowmere.exe"), releases[9])

    def differing(base, version=6):
        return sorted({rel for v in range(base + 1, version + 1) for rel in changed.get(v, [])})

    # -- What publish.sh makes of them ---------------------------------------------------------
    site = bench.path("anybase-site")
    os.makedirs(site)
    _, base_url = start_server(site, RangeHandler)
    any_out = os.path.join(site, "any")

    def publish(script, version, out, froms=()):
        argv = ["bash", script, releases[version], str(version),
                base_url + "/" + os.path.basename(out), out, "--key", bench.key]
        for base in froms:
            argv += ["--from", "%d=%s" % (base, releases[base])]
        start = time.perf_counter()
        done = subprocess.run(argv, stdin=DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True)
        if done.returncode != 0:
            raise Failed("publish.sh of release %d exited %d: %s"
                         % (version, done.returncode, done.stderr.strip()))
        return time.perf_counter() - start

    def server_ini(out, name, text=None):
        path = os.path.join(out, name)
        if text is None:
            with open(path, newline="") as ini:
                return ini.read()
        with open(path, "w", newline="") as ini:
            ini.write(text)
        return text

    def without(text, section):
        kept, current = [], None
        for line in text.split("\r\n"):
            if line.startswith("["):
                current = line
            if current != "[%s]" % section:
                kept.append(line)
        return "\r\n".join(kept)

    for version in range(1, 8):
        froms = {1: (), 6: (5, 4, 1)}.get(version, (version - 1,))
        bench.note("publishing release %d of the tree's releases" % version)
        if version == 6:
            objects_before_6 = bench.path("anybase-objects-before-6")
            subprocess.run(["cp", "-al", os.path.join(any_out, "objects"), objects_before_6],
                           check=True)
        publish(os.path.join(bench.scripts, "publish.sh"), version, any_out, froms)
        server_ini(any_out, "server-%d.ini" % version, server_ini(any_out, "server.ini"))
    server_ini(any_out, "server-6-delta.ini", without(server_ini(any_out, "server-6.ini"), "files"))
    other_out = os.path.join(site, "other")
    bench.note("publishing the release of another tree")
    publish(os.path.join(bench.scripts, "publish.sh"), 9, other_out)
    server_ini(other_out, "server-package.ini", without(server_ini(other_out, "server.ini"), "files"))
    package_6 = zipfile.ZipFile(os.path.join(any_out, "release-6.zip"))
    full_bytes = os.path.getsize(os.path.join(any_out, "release-6.zip"))

    def compressed(files, package=package_6):
        return sum(package.getinfo(rel).compress_size for rel in files)

    # -- The players' program folders ----------------------------------------------------------
    def client_ini(folder, version, announced, extra=""):
        with open(os.path.join(folder, "client.ini"), "w", newline="") as ini:
            ini.write("[air]\r\nurl=%s/%s\r\n[upgrade]\r\nver=%d\r\nlog=1\r\n%s\r\n%s"
                      % (base_url, announced, version, bench.pubkey_line, extra))

    def lay(folder, version, kept):
        """The folder back at `version` as its installation left it: the release's files (hard
        links), and its manifest and records as they were kept."""
        for name in os.listdir(folder):
            if name not in OWN:
                path = os.path.join(folder, name)
                if os.path.isdir(path) and not os.path.islink(path):
                    shutil.rmtree(path)
                else:
                    os.remove(path)
        subprocess.run(["cp", "-al", releases[version] + "/.", folder], check=True)
        for name, data in kept.items():
            with open(os.path.join(folder, name), "wb") as out:
                out.write(data)

    def run_updater(folder, program="updater.exe"):
        asked_from = len(RangeHandler.answers)
        os.sync()
        seconds, done = run_timed([wine, os.path.join(folder, program)], cwd=folder)
        RangeHandler.settle()
        if done.returncode != 0:
            raise Failed("%s exited %d in %s" % (program, done.returncode, folder))
        return seconds, RangeHandler.answers[asked_from:]

    def prepared(name, version):
        """A program folder at `version` with its manifest and records, which a repair run
        against that version's server.ini makes (it reads every file once)."""
        folder = bench.program_folder(name)
        with open(os.path.join(any_out, "release-%d.manifest" % version), "rb") as source:
            lay(folder, version, {"updater.manifest": source.read()})
        client_ini(folder, version, "any/server-%d.ini" % version, "repair=1\r\n")
        run_updater(folder)
        if not any(line.endswith("[upgrade] repair is cleared") for line in run_log(folder)):
            raise Failed("the repair run that makes the records of %s did not end: %s"
                         % (name, said_instead(run_log(folder))))
        kept = {}
        for name in ("updater.manifest", "updater.files"):
            with open(os.path.join(folder, name), "rb") as source:
                kept[name] = source.read()
        return folder, kept

    def check(folder, version, source, files, read_none=False):
        lines = run_log(folder)[-14:]
        done_line = "install: done, version %d recorded, from %s" % (version, source)
        if not any(done_line in line for line in lines):
            return "updater.log does not say \"%s\" but: %s" % (done_line, said_instead(lines))
        if read_none and not any(" held as listed (0 read)" in line for line in lines):
            return "the run read files that their records stood for"
        for leftover in ("Temp", "updater.download.zip", "updater.download.objects",
                         "updater.backup"):
            if os.path.lexists(os.path.join(folder, leftover)):
                return "%s was left behind" % leftover
        release = releases[version]
        for rel in files:
            if not holds(os.path.join(folder, rel), open(os.path.join(release, rel), "rb").read()):
                return "%s does not hold release %d's bytes" % (rel, version)
        for rel in (listing if version != 9 else other["listing"]):
            try:
                if os.path.getsize(os.path.join(folder, rel)) != os.path.getsize(os.path.join(release, rel)):
                    return "%s is not release %d's" % (rel, version)
            except OSError:
                return "%s is missing" % rel
        return None

    def sent(answers, kind=None):
        def kind_of(path):
            if "/objects/" in path:
                return "objects"
            if path.endswith(".manifest"):
                return "manifest"
            if "-from-" in path:
                return "delta"
            return "package" if path.endswith(".zip") else "server.ini"
        return sum(count for path, _, count, _ in answers if kind in (None, kind_of(path)))

    def note_round(title, index):
        bench.note("%s: round %d of %d%s" % (title, index, rounds, " (warm-up)" if index == 0 else ""))

    report = bench.report
    # -- 1, 2 and 5 releases behind ------------------------------------------------------------
    report.heading("Players 1, 2 and 5 releases behind update to release 6 by its files, and by"
                   " today's delta from the same base (%d runs each, turn about)" % rounds)
    for behind in (1, 2, 5):
        base = 6 - behind
        folder, kept = prepared("anybase-at-%d" % base, base)
        files = differing(base)
        times, answers = {"files": [], "delta": []}, {}
        for index in range(rounds + 1):
            for way in ("files", "delta") if index % 2 else ("delta", "files"):
                lay(folder, base, kept)
                client_ini(folder, base, "any/server-6.ini" if way == "files" else "any/server-6-delta.ini")
                seconds, got = run_updater(folder)
                problem = check(folder, 6, "the release's files" if way == "files"
                                else "the delta from version %d" % base, files, way == "files")
                if problem:
                    raise Failed("%d behind, by the %s: %s" % (behind, way, problem))
                if index > 0:
                    times[way].append(seconds)
                answers[way] = got
            note_round("%d behind" % behind, index)
        chain = sum(os.path.getsize(os.path.join(any_out, "release-%d-from-%d.zip" % (v, v - 1)))
                    for v in range(base + 1, 7))
        objects, want = sent(answers["files"], "objects"), compressed(files)
        total = sent(answers["files"])
        report.heading("  %d behind (release %d): %d files differ, %.1f MB" % (
            behind, base, len(files), sum(listing[rel] for rel in files) / 1e6))
        report.value("    objects downloaded", "%d B" % objects, "",
                     "%.2f%% of the differing files' compressed bytes, %d B (goal: at most 101%%)"
                     % (100.0 * objects / want, want))
        report.value("    the manifest and server.ini", "%d B" % (total - objects))
        report.value("    downloaded in all", "%d B" % total, "",
                     "%.2f%% of the full package (%d B), %.2f%% of the chain of %d deltas (%d B)"
                     % (100.0 * total / full_bytes, full_bytes, 100.0 * total / chain, behind, chain))
        report.value("    downloaded in all by today's delta from %d" % base, "%d B" % sent(answers["delta"]))
        report.figure("    updater.exe, whole run, by the files", times["files"])
        report.figure("    updater.exe, whole run, by today's delta", times["delta"])
        report.ratio("    ratio files / delta, run by run",
                     [a / b for a, b in zip(times["files"], times["delta"])],
                     remark={1: "goal: at most 1.2", 5: "goal: at most 1.5"}.get(behind, ""))
        if behind != 5:
            remove_folder(folder)
    at_1, kept_1 = folder, kept  # release 1, for the run where nothing matches

    # -- A repair of 10 files, a large file with one byte changed, the run with no update -------
    folder, kept = prepared("anybase-repaired", 6)
    victims = random.Random(bench.args.seed).sample(sorted(tree["listing"]), 10)
    times, got = [], []
    for index in range(rounds + 1):
        lay(folder, 6, kept)
        for number, rel in enumerate(victims):
            path = os.path.join(folder, rel)
            if number < 5:
                os.remove(path)
            else:
                data = bytearray(open(path, "rb").read())
                data[0] ^= 0xFF
                replace_file(path, bytes(data))  # its link broken, its size kept
        client_ini(folder, 6, "any/server-6.ini", "repair=1\r\n")
        seconds, got = run_updater(folder)
        problem = check(folder, 6, "the release's files", victims)
        if problem:
            raise Failed("the repair: %s" % problem)
        if index > 0:
            times.append(seconds)
        note_round("a repair of 10 files", index)
    objects, want = sent(got, "objects"), compressed(victims)
    report.heading("A repair of 10 files of release 6 (5 missing, 5 of their size with other bytes),"
                   " [upgrade] repair=1 (%d runs)" % rounds)
    report.value("  objects downloaded", "%d B" % objects, "",
                 "%.2f%% of the 10 files' compressed bytes, %d B (goal: at most 101%%)"
                 % (100.0 * objects / want, want))
    report.value("  the manifest and server.ini", "%d B" % (sent(got) - objects))
    report.figure("  updater.exe, whole run (every file of the release read)", times)

    lay(folder, 6, kept)
    client_ini(folder, 6, "any/server-7.ini")
    seconds, got = run_updater(folder)
    problem = check(folder, 7, "the release's files", [largest], True)
    if problem:
        raise Failed("the large file: %s" % problem)
    package_7 = zipfile.ZipFile(os.path.join(any_out, "release-7.zip"))
    report.heading("A large file with one byte changed (release 7 over 6: %s, %d B)"
                   % (largest, tree["listing"][largest]))
    report.value("  objects downloaded (the file whole)", "%d B" % sent(got, "objects"), "",
                 "its compressed bytes %d B; today's delta from 6 %d B"
                 % (package_7.getinfo(largest).compress_size,
                    os.path.getsize(os.path.join(any_out, "release-7-from-6.zip"))))
    report.value("  updater.exe, whole run", "%.2f s" % seconds)

    lay(folder, 6, kept)
    client_ini(folder, 6, "any/server-6.ini")
    sides = ("updater.exe", "updater-baseline.exe") if bench.baseline else ("updater.exe",)
    times = {side: [] for side in sides}
    for index in range(2 * rounds + 1):
        for side in sides:
            seconds, got = run_updater(folder, side)
            if [path for path, _, _, _ in got if not path.endswith("/server-6.ini")]:
                raise Failed("the run with no update due asked for more than server.ini")
            if index > 0:
                times[side].append(seconds)
    report.heading("The run with no update due (release 6 installed, server.ini with its files;"
                   " %d runs)" % (2 * rounds))
    report.figure("  updater.exe", times["updater.exe"])
    if bench.baseline:
        report.figure("  updater.exe of the baseline build", times["updater-baseline.exe"])
        report.ratio("  ratio, run by run", [a / b for a, b in zip(times["updater.exe"],
                                                                   times["updater-baseline.exe"])])
    remove_folder(folder)

    # -- The full update when nothing matches --------------------------------------------------
    times = {"files": [], "package": []}
    for index in range(rounds + 1):
        for way in ("files", "package") if index % 2 else ("package", "files"):
            lay(at_1, 1, kept_1)
            client_ini(at_1, 1, "other/server.ini" if way == "files" else "other/server-package.ini")
            seconds, got = run_updater(at_1)
            problem = check(at_1, 9, "the full package", [])
            if not problem and way == "files" and not any("so much differs" in line for line in run_log(at_1)):
                problem = "the files were not passed over for the package"
            if problem:
                raise Failed("nothing matches, %s: %s" % (way, problem))
            if index > 0:
                times[way].append(seconds)
        note_round("nothing matches", index)
    report.heading("The full update when nothing matches: a release of another tree over release 1"
                   " (%d runs each, turn about)" % rounds)
    report.figure("  updater.exe, server.ini with the files (passed over for the package)", times["files"])
    report.figure("  updater.exe, server.ini without them (today's full update)", times["package"])
    report.ratio("  ratio, run by run", [a / b for a, b in zip(times["files"], times["package"])],
                 remark="goal: at most 1.05")
    remove_folder(at_1)

    # -- publish.sh ----------------------------------------------------------------------------
    today, ref = today_scripts(bench)
    sides = [("this", "this publish.sh, with --from 5, 4 and 1", (5, 4, 1)),
             ("bare", "this publish.sh, without --from", ())]
    if today:
        sides.insert(0, ("today", "publish.sh of %s, with --from 5, 4 and 1" % ref[:10], (5, 4, 1)))
    times = {side: [] for side, _, _ in sides}
    written = {}
    out = bench.path("anybase-publish-out")
    for index in range(rounds + 1):
        for side, _, froms in sides:
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            if side != "today":
                subprocess.run(["cp", "-al", objects_before_6, os.path.join(out, "objects")], check=True)
            before = {os.path.join(top, name) for top, _, names in os.walk(out) for name in names}
            os.sync()
            script = os.path.join(today if side == "today" else bench.scripts, "publish.sh")
            seconds = publish(script, 6, out, froms)
            if index > 0:
                times[side].append(seconds)
            written[side] = sum(os.path.getsize(os.path.join(top, name)) for top, _, names in os.walk(out)
                                for name in names if os.path.join(top, name) not in before)
        note_round("publish.sh", index)
    report.heading("publish.sh of release 6, signed (the objects of releases 1 to 5 in place; %d runs"
                   " each)" % rounds)
    for side, label, _ in sides:
        report.figure("  " + label, times[side], remark="%d B written" % written[side])
    shutil.rmtree(out)
