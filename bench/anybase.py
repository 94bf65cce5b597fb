#!/usr/bin/env python3
"""Updates from any release, by the release's files: what a player 1, 2 and 5 releases behind
downloads and how long the update takes, against the compressed bytes of the files that differ,
the full package, a chain of one delta per release and today's delta from the same base; a
repair of 10 damaged or missing files; a large file with one byte changed; the full update when
nothing matches; the run with no update; and publish.sh's time and bytes. Run by
scripts/bench.sh (BENCH_ONLY=anybase), which builds the programs and starts a warm wineserver.

The releases: the benchmark's tree (bench.py's, 4000 files, 295 MB) with Tallowmere.exe is
release 1; releases 2 to 6 each change three files (2% of the bytes, new random bytes) that no
other release changes and add one, and are published one after the other by this checkout's
publish.sh into one folder, whose objects accumulate as a publisher's do, signed, each with a
delta from the release before it (and release 6 also from 4 and from 1). Each player's program
folder holds its release as an installation by this updater leaves it: the release's files (hard
links to the release folder, so that setting a folder back to its release is cheap and keeps
the files' times), its manifest and its file records, which a repair run made once. Every run is
checked for what it claims (the log's line, the version, every file of release 6 by size, the
changed ones by their bytes), and the server counts the body bytes it sends for every answer.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time
import zipfile
from datetime import datetime, timezone

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench as common  # noqa: E402 -- the tree, the timing helpers and the counting server

DEVNULL = subprocess.DEVNULL
Failed = common.Failed
RangeHandler = common.RangeHandler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build's bin folder")
    parser.add_argument("--tools", required=True, help="folder with curl.exe and 7za.exe")
    parser.add_argument("--work", required=True, help="scratch folder, emptied first")
    parser.add_argument("--runs", type=int, default=3, help="timed runs of each update")
    parser.add_argument("--today-scripts", required=True,
                        help="the scripts folder of the build before this one (its publish.sh)")
    parser.add_argument("--baseline", help="updater.exe of the build before, for the run with no"
                        " update")
    parser.add_argument("--files", type=int, default=4000)
    parser.add_argument("--folders", type=int, default=300)
    parser.add_argument("--seed", type=int, default=20261214)
    args = parser.parse_args()

    wine = shutil.which("wine")
    here = os.path.dirname(os.path.abspath(__file__))
    scripts = os.path.join(here, "..", "scripts")
    publish = os.path.join(scripts, "publish.sh")
    today_publish = os.path.join(os.path.abspath(args.today_scripts), "publish.sh")
    bin_dir = os.path.abspath(args.bin)
    work = os.path.abspath(args.work)
    started = time.time()
    load_before = os.getloadavg()

    def note(text):
        print("bench: [%4.0f s] %s" % (time.time() - started, text), file=sys.stderr, flush=True)

    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    # -- The releases ---------------------------------------------------------------------------
    note("writing the release tree")
    tree_root = os.path.join(work, "tree")
    tree = common.make_release_tree(tree_root, args.seed, args.files, args.folders)
    releases = {}
    changed = {}  # version -> the files it changes and the one it adds
    release_1 = os.path.join(work, "release-1")
    subprocess.run(["cp", "-al", tree_root, release_1], check=True)
    shutil.copy2(os.path.join(bin_dir, "Tallowmere.exe"), release_1)
    releases[1] = release_1
    listing = dict(tree["listing"])
    taken = set()
    for version in range(2, 7):
        folder = os.path.join(work, "release-%d" % version)
        subprocess.run(["cp", "-al", releases[version - 1], folder], check=True)
        free = {rel: size for rel, size in tree["listing"].items() if rel not in taken}
        picked = common.pick_changed_files(free, 0.02 * tree["bytes"] / sum(free.values()))
        taken.update(picked)
        for rel in picked:
            common.replace_file(os.path.join(folder, rel),
                                common.changed_bytes(args.seed + version, rel, listing[rel]))
        added = "%s/notes-%d.txt" % (tree["dirs"][version], version)
        common.replace_file(os.path.join(folder, added),
                            ("What is new in release %d.\r\n" % version).encode() * 100)
        listing[added] = os.path.getsize(os.path.join(folder, added))
        changed[version] = picked + [added]
        releases[version] = folder
    # Release 7: release 6 with one byte of its largest file changed.
    largest = max(tree["listing"], key=lambda rel: tree["listing"][rel])
    release_7 = os.path.join(work, "release-7")
    subprocess.run(["cp", "-al", releases[6], release_7], check=True)
    with open(os.path.join(releases[6], largest), "rb") as source:
        data = bytearray(source.read())
    data[len(data) // 2] ^= 0x01
    common.replace_file(os.path.join(release_7, largest), bytes(data))
    releases[7] = release_7
    # A release that shares nothing with release 1 but the application: another tree.
    note("writing the release that shares nothing")
    release_z = os.path.join(work, "release-z")
    other = common.make_release_tree(release_z, args.seed + 1, args.files, args.folders)
    shutil.copy2(os.path.join(bin_dir, "Tallowmere.exe"), release_z)

    def differing(base, version=6):
        files = set()
        for v in range(base + 1, version + 1):
            files.update(changed.get(v, []))
        if version == 7 and base < 7:
            files.add(largest)
        return sorted(files)

    # -- The key, and what publish.sh makes of the releases --------------------------------------
    key = os.path.join(work, "release-key.pem")
    subprocess.run(["bash", os.path.join(scripts, "sign-package.sh"), "--new-key", key], check=True,
                   stdin=DEVNULL)
    pubkey_line = subprocess.run(["bash", os.path.join(scripts, "sign-package.sh"), "--public", key],
                                 check=True, stdin=DEVNULL, stdout=subprocess.PIPE,
                                 text=True).stdout.strip()
    site = os.path.join(work, "site")
    any_out = os.path.join(site, "any")
    server, base_url = common.start_server(site, RangeHandler)

    def run_publish(script, release, version, out, froms=(), check=True):
        argv = ["bash", script, release, str(version), base_url + "/" + os.path.basename(out), out,
                "--key", key]
        for base in froms:
            argv += ["--from", "%d=%s" % (base, releases[base])]
        start = time.perf_counter()
        done = subprocess.run(argv, stdin=DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True)
        seconds = time.perf_counter() - start
        if check and done.returncode != 0:
            raise Failed("publish.sh of release %d exited %d: %s"
                         % (version, done.returncode, done.stderr.strip()))
        return seconds

    server_inis = {}
    for version in range(1, 8):
        froms = {1: (), 6: (5, 4, 1)}.get(version, (version - 1,))
        note("publishing release %d%s" % (version, " with deltas from %s" % ", ".join(map(str, froms))
                                          if froms else ""))
        if version == 6:
            # Its publishing is timed below, with the objects of releases 1 to 5 in place.
            objects_before_6 = os.path.join(work, "objects-before-6")
            subprocess.run(["cp", "-al", os.path.join(any_out, "objects"), objects_before_6],
                           check=True)
        run_publish(publish, releases[version], version, any_out, froms)
        with open(os.path.join(any_out, "server.ini"), newline="") as ini:
            server_inis[version] = ini.read()
        with open(os.path.join(any_out, "server-%d.ini" % version), "w", newline="") as ini:
            ini.write(server_inis[version])
    z_out = os.path.join(site, "z")
    note("publishing the release that shares nothing")
    run_publish(publish, release_z, 9, z_out)

    def without_section(text, name):
        kept, section = [], None
        for line in text.split("\r\n"):
            if line.startswith("["):
                section = line
            if section != "[%s]" % name:
                kept.append(line)
        return "\r\n".join(kept)

    def write_server(out, name, text):
        with open(os.path.join(out, name), "w", newline="") as ini:
            ini.write(text)

    write_server(any_out, "server-6-delta.ini", without_section(server_inis[6], "files"))
    write_server(z_out, "server-package.ini", without_section(open(
        os.path.join(z_out, "server.ini"), newline="").read(), "files"))
    package_6 = zipfile.ZipFile(os.path.join(any_out, "release-6.zip"))

    def compressed(files, package=package_6):
        return sum(package.getinfo(rel).compress_size for rel in files)

    # -- The players' program folders -----------------------------------------------------------
    def program_folder(name):
        folder = os.path.join(work, name)
        os.makedirs(folder)
        shutil.copy2(os.path.join(bin_dir, "updater.exe"), folder)
        for tool in ("curl.exe", "7za.exe"):
            shutil.copy2(os.path.join(args.tools, tool), folder)
        if args.baseline:
            shutil.copy2(args.baseline, os.path.join(folder, "updater-baseline.exe"))
        return folder

    own = {"updater.exe", "curl.exe", "7za.exe", "updater-baseline.exe"}

    def write_client_ini(folder, version, server_ini, extra=""):
        with open(os.path.join(folder, "client.ini"), "w", newline="") as ini:
            ini.write("[air]\r\nurl=%s/%s\r\n[upgrade]\r\nver=%d\r\nlog=1\r\n%s\r\n%s"
                      % (base_url, server_ini, version, pubkey_line, extra))

    def log_lines(folder):
        try:
            with open(os.path.join(folder, "updater.log"), encoding="latin-1") as log:
                return log.read().splitlines()
        except OSError:
            return []

    def lay(folder, version, records):
        """The folder back at `version` as its installation left it: the release's files (hard
        links), its manifest and the records kept of it."""
        for name in os.listdir(folder):
            if name not in own:
                path = os.path.join(folder, name)
                if os.path.isdir(path) and not os.path.islink(path):
                    shutil.rmtree(path)
                else:
                    os.remove(path)
        source = releases[version] if version != "z" else release_z
        subprocess.run(["cp", "-al", source + "/.", folder], check=True)
        for name, data in records.items():
            with open(os.path.join(folder, name), "wb") as out:
                out.write(data)

    def run_updater(folder, executable="updater.exe"):
        asked_from = len(RangeHandler.answers)
        os.sync()
        seconds, done = common.run_timed([wine, os.path.join(folder, executable)], cwd=folder)
        RangeHandler.settle()
        if done.returncode != 0:
            raise Failed("%s exited %d in %s" % (executable, done.returncode, folder))
        return seconds, RangeHandler.answers[asked_from:]

    def prepared(name, version):
        """A program folder at `version` with its manifest and its records, which a repair run
        against that version's server.ini makes: it reads every file once."""
        folder = program_folder(name)
        manifest = os.path.join(any_out, "release-%d.manifest" % version)
        with open(manifest, "rb") as source:
            lay(folder, version, {"updater.manifest": source.read()})
        write_client_ini(folder, version, "any/server-%d.ini" % version, "repair=1\r\n")
        run_updater(folder)
        lines = log_lines(folder)
        if not any(line.endswith("[upgrade] repair is cleared") for line in lines):
            raise Failed("the repair run that makes the records of %s did not end: %s"
                         % (name, (lines or ["no log"])[-1]))
        records = {}
        for kept in ("updater.manifest", "updater.files"):
            with open(os.path.join(folder, kept), "rb") as source:
                records[kept] = source.read()
        return folder, records

    def check_installed(folder, version, source, files_changed):
        lines = log_lines(folder)
        done_line = "install: done, version %d recorded, from %s" % (version, source)
        if not any(done_line in line for line in lines[-12:]):
            said = [line for line in lines if " install: " in line or " files: " in line
                    or " dropped: " in line] or lines[-1:] or ["nothing"]
            return "updater.log does not say \"%s\" but: %s" % (done_line, said[-1])
        for leftover in ("Temp", "updater.download.zip", "updater.download.objects",
                         "updater.backup"):
            if os.path.lexists(os.path.join(folder, leftover)):
                return "%s was left behind" % leftover
        target = releases[version] if version != 9 else release_z
        for rel in files_changed:
            if not common.holds(os.path.join(folder, rel),
                                open(os.path.join(target, rel), "rb").read()):
                return "%s does not hold release %s's bytes" % (rel, version)
        want = listing if version != 9 else other["listing"]
        for rel, size in want.items():
            if os.path.exists(os.path.join(target, rel)) and \
                    os.path.getsize(os.path.join(folder, rel)) != os.path.getsize(os.path.join(target, rel)):
                return "%s is not release %s's" % (rel, version)
        return None

    def bytes_of(answers, kind):
        def kind_of(path):
            if "/objects/" in path:
                return "objects"
            if path.endswith(".manifest"):
                return "manifest"
            if "-from-" in path:
                return "delta"
            if path.endswith(".zip"):
                return "package"
            return "server.ini"
        return sum(sent for path, _, sent, _ in answers if kind in (None, kind_of(path)))

    rows = []

    def spread(values, unit="s", scale=1.0, digits=2):
        return common.spread(values, unit, scale, digits)

    # -- 1, 2 and 5 releases behind --------------------------------------------------------------
    behind_rows = []
    for behind in (1, 2, 5):
        base = 6 - behind
        note("a player %d behind: preparing release %d with its records" % (behind, base))
        folder, records = prepared("at-%d" % base, base)
        files = differing(base)
        times = {"files": [], "delta": []}
        sent = {}
        for index in range(args.runs + 1):
            for way in ("files", "delta") if index % 2 == 0 else ("delta", "files"):
                lay(folder, base, records)
                write_client_ini(folder, base, "any/server-6.ini" if way == "files"
                                 else "any/server-6-delta.ini")
                seconds, answers = run_updater(folder)
                problem = check_installed(folder, 6, "the release's files" if way == "files"
                                          else "the delta from version %d" % base, files)
                if problem:
                    raise Failed("%d behind, by the %s: %s" % (behind, way, problem))
                if way == "files" and not any(" held as listed (0 read)" in line
                                              for line in log_lines(folder)[-12:]):
                    raise Failed("%d behind: the files' run read files its records stood for"
                                 % behind)
                if index > 0:
                    times[way].append(seconds)
                sent[way] = answers
            note("%d behind: round %d of %d%s" % (behind, index, args.runs,
                                                   " (warm-up)" if index == 0 else ""))
        chain = sum(os.path.getsize(os.path.join(any_out, "release-%d-from-%d.zip" % (v, v - 1)))
                    for v in range(base + 1, 7))
        behind_rows.append((behind, base, files, times, sent, chain))
        shutil.rmtree(folder)

    full_bytes = os.path.getsize(os.path.join(any_out, "release-6.zip"))
    manifest_bytes = os.path.getsize(os.path.join(any_out, "release-6.manifest"))
    rows.append(("Players 1, 2 and 5 releases behind: release 6 from its files against today's delta"
                 " from the same base (%d runs each, turn about)" % args.runs,))
    for behind, base, files, times, sent, chain in behind_rows:
        objects = bytes_of(sent["files"], "objects")
        want = compressed(files)
        rows.append(("  %d behind (release %d, %d files differ, %.1f MB of them)"
                     % (behind, base, len(files), sum(listing[rel] for rel in files) / 1e6),))
        rows.append(("    downloaded: the objects", "%d B" % objects, "",
                     "%.2f%% of the differing files' compressed bytes (%d B; goal at most 101%%)"
                     % (100.0 * objects / want, want)))
        rows.append(("    downloaded: the manifest and server.ini",
                     "%d B" % (bytes_of(sent["files"], "manifest")
                               + bytes_of(sent["files"], "server.ini")), "", ""))
        total = bytes_of(sent["files"], None)
        rows.append(("    downloaded in all, by the files", "%d B" % total, "",
                     "%.2f%% of the full package (%d B); %.2f%% of the chain of %d deltas (%d B)"
                     % (100.0 * total / full_bytes, full_bytes, 100.0 * total / chain, behind, chain)))
        rows.append(("    downloaded in all, by today's delta from %d" % base,
                     "%d B" % bytes_of(sent["delta"], None), "", ""))
        rows.append(("    updater.exe, whole run: the files",) + spread(times["files"]) + ("",))
        rows.append(("    updater.exe, whole run: today's delta",) + spread(times["delta"]) + ("",))
        rows.append(("    ratio files / delta, run by run",)
                    + spread([a / b for a, b in zip(times["files"], times["delta"])], unit="")
                    + ("goal: at most %s" % ("1.2" if behind == 1 else "1.5" if behind == 5 else "-"),))

    # -- A repair of 10 files, and a large file with one byte changed ----------------------------
    note("a repair: preparing release 6 with its records")
    folder, records = prepared("repaired", 6)
    rng = random.Random(args.seed)
    victims = rng.sample(sorted(tree["listing"]), 10)
    repair_times, repair_sent = [], None
    for index in range(args.runs + 1):
        lay(folder, 6, records)
        for number, rel in enumerate(victims):
            path = os.path.join(folder, rel)
            if number < 5:
                os.remove(path)
            else:
                data = bytearray(open(path, "rb").read())
                data[0] ^= 0xFF
                common.replace_file(path, bytes(data))  # the link broken, the size kept
        write_client_ini(folder, 6, "any/server-6.ini", "repair=1\r\n")
        seconds, answers = run_updater(folder)
        problem = check_installed(folder, 6, "the release's files", victims)
        if problem:
            raise Failed("the repair: %s" % problem)
        if index > 0:
            repair_times.append(seconds)
        repair_sent = answers
        note("repair: round %d of %d%s" % (index, args.runs, " (warm-up)" if index == 0 else ""))
    objects = bytes_of(repair_sent, "objects")
    want = compressed(victims)
    rows.append(("A repair of 10 files of release 6 (5 missing, 5 of their size with other bytes),"
                 " [upgrade] repair=1 (%d runs)" % args.runs,))
    rows.append(("  downloaded: the objects", "%d B" % objects, "",
                 "%.2f%% of the 10 files' compressed bytes (%d B; goal at most 101%%)"
                 % (100.0 * objects / want, want)))
    rows.append(("  downloaded: the manifest and server.ini",
                 "%d B" % (bytes_of(repair_sent, None) - objects), "", ""))
    rows.append(("  updater.exe, whole run (every file of 295 MB read)",) + spread(repair_times)
                + ("",))

    note("a large file with one byte changed")
    lay(folder, 6, records)
    write_client_ini(folder, 6, "any/server-7.ini")
    seconds, answers = run_updater(folder)
    problem = check_installed(folder, 7, "the release's files", [largest])
    if problem:
        raise Failed("the large file: %s" % problem)
    package_7 = zipfile.ZipFile(os.path.join(any_out, "release-7.zip"))
    rows.append(("A large file with one byte changed (release 7: %s, %d B)"
                 % (largest, tree["listing"][largest]),))
    rows.append(("  downloaded: the objects (the file whole)", "%d B" % bytes_of(answers, "objects"),
                 "", "its compressed bytes %d B; today's delta from 6: %d B"
                 % (package_7.getinfo(largest).compress_size,
                    os.path.getsize(os.path.join(any_out, "release-7-from-6.zip")))))
    rows.append(("  updater.exe, whole run", "%.2f s" % seconds, "", ""))

    # -- The run with no update -----------------------------------------------------------------
    lay(folder, 6, records)
    pass_times = {"this": [], "baseline": []}
    for index in range(2 * args.runs + 1):
        for side in ("this", "baseline") if args.baseline else ("this",):
            write_client_ini(folder, 6, "any/server-6.ini")
            seconds, answers = run_updater(folder, "updater.exe" if side == "this"
                                           else "updater-baseline.exe")
            if [path for path, _, _, _ in answers if not path.endswith("server.ini")]:
                raise Failed("the run with no update asked for more than server.ini")
            if index > 0:
                pass_times[side].append(seconds)
    note("no update")
    rows.append(("The run with no update due (release 6 installed, server.ini with its files; %d runs)"
                 % (2 * args.runs),))
    rows.append(("  updater.exe",) + spread(pass_times["this"]) + ("",))
    if args.baseline:
        rows.append(("  updater.exe of the build before",) + spread(pass_times["baseline"]) + ("",))
        rows.append(("  ratio, run by run",) + spread([a / b for a, b in zip(
            pass_times["this"], pass_times["baseline"])], unit="") + ("",))
    shutil.rmtree(folder)

    # -- The full update when nothing matches -----------------------------------------------------
    note("nothing matches: preparing release 1 with its records")
    folder, records = prepared("nothing-matches", 1)
    nothing_times = {"files": [], "package": []}
    for index in range(args.runs + 1):
        for way in ("files", "package") if index % 2 == 0 else ("package", "files"):
            lay(folder, 1, records)
            write_client_ini(folder, 1, "z/server.ini" if way == "files" else "z/server-package.ini")
            seconds, answers = run_updater(folder)
            problem = check_installed(folder, 9, "the full package", [])
            if problem:
                raise Failed("nothing matches, %s: %s" % (way, problem))
            if way == "files" and not any("so much differs" in line for line in log_lines(folder)):
                raise Failed("nothing matches: the files were not passed over for the package")
            if index > 0:
                nothing_times[way].append(seconds)
        note("nothing matches: round %d of %d%s" % (index, args.runs, " (warm-up)" if index == 0
                                                    else ""))
    rows.append(("The full update when nothing matches (release 1 installed, a release of another"
                 " tree offered; %d runs each, turn about)" % args.runs,))
    rows.append(("  updater.exe, server.ini with the files (passed over for the package)",)
                + spread(nothing_times["files"]) + ("",))
    rows.append(("  updater.exe, server.ini without them (today's full update)",)
                + spread(nothing_times["package"]) + ("",))
    rows.append(("  ratio, run by run",) + spread([a / b for a, b in zip(
        nothing_times["files"], nothing_times["package"])], unit="") + ("goal: at most 1.05",))
    shutil.rmtree(folder)

    # -- publish.sh -----------------------------------------------------------------------------
    def published_bytes(out, before):
        total = 0
        for folder_path, _, names in os.walk(out):
            for name in names:
                path = os.path.join(folder_path, name)
                if os.path.relpath(path, out) not in before:
                    total += os.path.getsize(path)
        return total

    publishing = {"today": [], "this, three --from": [], "this": []}
    written = {}
    for index in range(args.runs + 1):
        for side in publishing:
            out = os.path.join(work, "publish-out")
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            if side != "today":
                subprocess.run(["cp", "-al", objects_before_6, os.path.join(out, "objects")],
                               check=True)
            before = {os.path.relpath(os.path.join(f, n), out)
                      for f, _, names in os.walk(out) for n in names}
            os.sync()
            seconds = run_publish(today_publish if side == "today" else publish, releases[6], 6,
                                  out, () if side == "this" else (5, 4, 1))
            if index > 0:
                publishing[side].append(seconds)
            written[side] = published_bytes(out, before)
        note("publish.sh: round %d of %d%s" % (index, args.runs, " (warm-up)" if index == 0 else ""))
    rows.append(("publish.sh of release 6 (signed; the objects of releases 1 to 5 in place; %d runs"
                 " each)" % args.runs,))
    for side, label in (("today", "the build before, with --from 5, 4 and 1"),
                        ("this, three --from", "this one, with the same three --from"),
                        ("this", "this one, without --from")):
        rows.append(("  %s" % label,) + spread(publishing[side])
                    + ("%d B written" % written[side],))

    # -- The table -------------------------------------------------------------------------------
    load_after = os.getloadavg()
    print()
    print("Updates from any release, %s" % datetime.now(timezone.utc).strftime("%Y-%m-%d %H:%M UTC"))
    print("Machine: %d cores; load average %.2f before, %.2f after" % (os.cpu_count(), load_before[0],
                                                                      load_after[0]))
    print("Release tree: %d files in %d folders, %.1f MB, seed %d; releases 2 to 6 change 3 files"
          " each (2%% of the bytes) and add one" % (tree["files"], tree["folders"], tree["bytes"] / 1e6,
                                                   args.seed))
    print()
    width = max(len(r[0]) for r in rows if len(r) > 1)
    print("%-*s %12s  %-15s %s" % (width, "", "median", "min-max", ""))
    for r in rows:
        if len(r) == 1:
            print(r[0])
        else:
            print("%-*s %12s  %-15s %s" % (width, r[0], r[1], r[2], r[3]))
    server.shutdown()


if __name__ == "__main__":
    try:
        main()
    except Failed as failure:
        print("bench: %s" % failure, file=sys.stderr)
        sys.exit(1)
