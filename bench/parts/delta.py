"""A delta against the full package. Release 2 is the installed release with three files
changed, about 2% of its bytes together, and a small one added, published with publish.sh as a
signed package and a delta from release 1 (each with release 2's updater.manifest at its top).
updater.exe at version 1, in a program folder that holds release 1 and its manifest, runs
against server.ini as published, and takes the delta, and against the same without its
[delta.1] section, and takes the full package: turn about, each run from release 1 again.
Checked: the delta holds the changed files, the added one and the manifest, nothing else; each
run's log names the way it took, the server was asked for that archive alone, version 2 is
recorded, every changed and new byte is in place, release 2's manifest is installed, and the
application started."""
import os
import shutil
import subprocess
import zipfile

from common.context import write_ini
from common.logs import leftovers, run_log, said_instead
from common.timing import Contender, Failed, compare, ratios
from common.tree import changed_bytes, holds, manifest_of, pick_changed_files, replace_file, tree_matches, write_bytes

SUMMARY = "the update by a delta (3 files changed, one added) against the full package"


def run(bench):
    tree, wine = bench.tree, bench.wine
    bench.note("publishing release 2 with a delta from release 1")
    # Hard links: the two releases share the files they have the same, and the tree is not
    # written twice more.
    release_1, _ = bench.release_folder("release-1")
    release_2 = bench.path("release-2")
    subprocess.run(["cp", "-al", release_1, release_2], check=True)
    changed = pick_changed_files(tree["listing"], 0.02)
    changed_data = {rel: changed_bytes(bench.args.seed, rel, tree["listing"][rel]) for rel in changed}
    changed_share = sum(len(data) for data in changed_data.values()) / tree["bytes"]
    for rel, data in changed_data.items():
        replace_file(os.path.join(release_2, rel), data)
    added = tree["dirs"][0] + "/notes-2.txt"
    added_data = b"What is new in release 2.\r\n" * 100
    replace_file(os.path.join(release_2, added), added_data)
    tree_2 = dict(tree, listing=dict(tree["listing"]))
    tree_2["listing"][added] = len(added_data)
    manifest_1 = manifest_of(release_1)

    published = bench.publish(release_2, 2, "delta", "--from", "1=" + release_1)
    folder = published["folder"]
    delta_path = os.path.join(folder, "release-2-from-1.zip")
    if not os.path.isfile(delta_path):
        raise Failed("publish.sh wrote no release-2-from-1.zip")
    # The delta is timed as the delta of these four files and the manifest: one that held more
    # or fewer would time something else.
    with zipfile.ZipFile(delta_path) as archive:
        delta_files = sorted(info.filename for info in archive.infolist() if not info.is_dir())
        delta_manifest = archive.read("updater.manifest") if "updater.manifest" in delta_files else None
    wanted_files = sorted(changed + [added, "updater.manifest"])
    if delta_files != wanted_files:
        raise Failed("publish.sh's delta holds %s, not the files that changed, the one added and the"
                     " manifest (%s)" % (", ".join(delta_files) or "no file", ", ".join(wanted_files)))
    if delta_manifest != published["manifest"]:
        raise Failed("publish.sh's delta holds another manifest than its package")
    delta_bytes = os.path.getsize(delta_path)
    full_bytes = published["bytes"]
    # The same server.ini without its [delta.1] section: no delta from version 1 on offer.
    with open(os.path.join(folder, "server.ini"), newline="") as ini:
        lines = ini.read().splitlines()
    if "[delta.1]" not in lines:
        raise Failed("publish.sh's server.ini has no [delta.1] section")
    kept, section = [], None
    for line in lines:
        if line.startswith("["):
            section = line
        if section != "[delta.1]":
            kept.append(line)
    write_ini(os.path.join(folder, "server-full.ini"), "\n".join(kept) + "\n")

    def update_from(name, label, server_ini, source, wanted, unwanted):
        """updater.exe in a program folder of its own holding release 1, against `server_ini`:
        it must install release 2 from `source`, having asked for `wanted` and not for
        `unwanted`."""
        client = bench.installed_folder(name, release_1)
        starts = [0]
        asked_from = [0]

        def path(rel):
            return os.path.join(client, rel)

        def prepare():
            bench.client_ini(client, "%s/delta/%s" % (bench.base, server_ini), 1)
            for leftover in leftovers(client) + ["server.ini", "updater.log", added]:
                if os.path.isdir(path(leftover)):
                    shutil.rmtree(path(leftover))
                elif os.path.lexists(path(leftover)):
                    os.remove(path(leftover))
            for rel in changed:  # release 1's bytes back where release 2 put its own
                shutil.copy2(os.path.join(release_1, rel), path(rel))
            write_bytes(path("updater.manifest"), manifest_1)  # as release 1's installation left it
            asked_from[0] = bench.request_count()
            os.sync()

        def check():
            log_lines = run_log(client)
            done_line = "install: done, version 2 recorded, from " + source
            if not any(line.endswith(done_line) for line in log_lines):
                return "updater.log does not say \"%s\" but: %s" % (done_line, said_instead(log_lines))
            asked = bench.requests_since(asked_from[0])
            if "/delta/" + wanted not in asked or "/delta/" + unwanted in asked:
                return "the server was asked for %s, not for %s alone" % (", ".join(asked) or "nothing", wanted)
            with open(path("client.ini"), "rb") as ini:
                if b"ver=2" not in ini.read():
                    return "client.ini does not hold version 2"
            if leftovers(client):
                return "%s left behind" % ", ".join(leftovers(client))
            if not tree_matches(client, tree_2) or not holds(path(added), added_data):
                return "release 2 is not installed whole"
            for rel, data in changed_data.items():
                if not holds(path(rel), data):
                    return "%s does not hold release 2's bytes" % rel
            if not holds(path("updater.manifest"), published["manifest"]):
                return "the installed updater.manifest is not release 2's"
            return bench.started_application(client, starts)

        return Contender(label, [[wine, path("updater.exe")]], prepare, check, cwd=client)

    by_delta = update_from("delta-client", "the update by the delta", "server.ini",
                           "the delta from version 1", "release-2-from-1.zip", "release-2.zip")
    by_package = update_from("package-client", "the update by the full package", "server-full.ini",
                             "the full package", "release-2.zip", "release-2-from-1.zip")
    bench.note("delta against the full package")
    compare([by_delta, by_package], bench.update_rounds, bench.note)

    report = bench.report
    report.heading("Delta against the full package (release 2: %d files changed, %.1f%% of the bytes,"
                   " 1 added; publish.sh, signed; %d runs)" % (len(changed), changed_share * 100,
                                                               bench.update_rounds))
    report.value("  download: the delta", "%.2f MB" % (delta_bytes / 1e6), "", "%d B" % delta_bytes)
    report.value("  download: the full package", "%.1f MB" % (full_bytes / 1e6), "", "%d B, deflated" % full_bytes)
    report.value("  delta / full package, bytes", "%.2f %%" % (100.0 * delta_bytes / full_bytes))
    report.times("  updater.exe, whole run: the delta", by_delta)
    report.times("  updater.exe, whole run: the full package", by_package)
    report.figure("  delta / full package, time", ratios(by_delta, by_package), unit="%", scale=100, digits=1)
