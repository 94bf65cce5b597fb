"""The benchmark's run: its settings, its scratch folder, the release tree, the loopback
server and its site, the publisher's key, the program folders, and the releases that
publish.sh makes, each made once when a part first needs it."""
import os
import shutil
import subprocess
import sys
import time
import zipfile

from common import tree as trees
from common.logs import start_lines
from common.report import Report
from common.server import QuietHandler, start_server
from common.timing import DEVNULL, Failed


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def write_ini(path, text):
    with open(path, "w", newline="") as out:
        out.write(text.replace("\n", "\r\n"))


class Bench:
    def __init__(self, args):
        self.args = args
        self.wine = shutil.which("wine")
        self.bin = os.path.abspath(args.bin)
        self.tools = os.path.abspath(args.tools)
        self.work = os.path.abspath(args.work)
        self.scripts = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                    "..", "scripts")
        self.rounds = args.runs
        self.update_rounds = args.update_runs
        self.baseline = args.baseline
        self.started = time.time()
        self.report = Report()
        self._tree = None
        self._site = None
        self._key = None
        self._full = None
        self.shared = {}  # what one part makes and another uses again (a release published once)
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)

    def note(self, text):
        print("bench: [%4.0f s] %s" % (time.time() - self.started, text), file=sys.stderr, flush=True)

    def exe(self, name):
        """A program of the build's bin folder."""
        return os.path.join(self.bin, name)

    def path(self, *names):
        return os.path.join(self.work, *names)

    # -- The release tree -----------------------------------------------------------------

    @property
    def tree(self):
        if self._tree is None:
            self.note("writing the release tree")
            self._tree = trees.make_release_tree(self.tree_root, self.args.seed, self.args.files,
                                                 self.args.folders)
            self._marker = sorted(self._tree["listing"])[0]
            with open(os.path.join(self.tree_root, self._marker), "rb") as source:
                self._marker_data = source.read()
        return self._tree

    @property
    def marker(self):
        """A file of the tree that the parts change or zero, to tell releases apart on disk."""
        self.tree  # noqa: B018 -- written first
        return self._marker

    @property
    def marker_data(self):
        self.tree  # noqa: B018 -- written first
        return self._marker_data

    @property
    def tree_root(self):
        return self.path("release")

    # -- The loopback server ----------------------------------------------------------------

    @property
    def site(self):
        if self._site is None:
            self._site = self.path("site")
            os.makedirs(self._site)
            self.server, self._base = start_server(self._site)
        return self._site

    @property
    def base(self):
        """The server's address: http://127.0.0.1:PORT."""
        self.site  # noqa: B018 -- started first
        return self._base

    def site_folder(self, name):
        folder = os.path.join(self.site, name)
        os.makedirs(folder, exist_ok=True)
        return folder

    def requests_since(self, count):
        return QuietHandler.requests[count:]

    def request_count(self):
        return len(QuietHandler.requests)

    def close(self):
        if self._site is not None:
            self.server.shutdown()

    # -- The publisher's key: client.ini holds its public half ----------------------------------

    def _make_key(self):
        if self._key is None:
            key = self.path("release-key.pem")
            self.sign("--new-key", key)
            self._key = (key, self.sign("--public", key).strip())
        return self._key

    @property
    def key(self):
        return self._make_key()[0]

    @property
    def pubkey_line(self):
        return self._make_key()[1]

    def sign(self, *argv):
        done = subprocess.run(["bash", os.path.join(self.scripts, "sign-package.sh")] + list(argv),
                              stdin=DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if done.returncode != 0:
            raise Failed("sign-package.sh %s exited %d: %s" % (argv[0], done.returncode, done.stderr.strip()))
        return done.stdout

    def signed_lines(self, package, version):
        """sign-package.sh's lines for server.ini, without its ver= (the caller writes that)."""
        return "\n".join(line for line in self.sign(self.key, package, str(version)).splitlines()
                         if not line.startswith("ver="))

    # -- Program folders ----------------------------------------------------------------------

    def program_folder(self, name, extra=()):
        """A program folder of its own: updater.exe, Tallowmere.exe, `extra`, the tools, and the
        baseline build's updater beside this one under a name of its own (both work on the
        same folder)."""
        folder = self.path(name)
        os.makedirs(folder)
        for program in ("updater.exe", "Tallowmere.exe") + tuple(extra):
            shutil.copy2(self.exe(program), folder)
        for tool in ("curl.exe", "7za.exe"):
            shutil.copy2(os.path.join(self.tools, tool), folder)
        if self.baseline:
            shutil.copy2(self.baseline, os.path.join(folder, "updater-baseline.exe"))
        return folder

    def installed_folder(self, name, release):
        """A program folder that holds the release folder `release`."""
        folder = self.program_folder(name)
        subprocess.run(["cp", "-r", release + "/.", folder], check=True)
        return folder

    def started_application(self, folder, before, log="Tallowmere.log"):
        """None once the application logged one more start than `before[0]` (then counted
        there), else why not. The updater does not wait for the application: it gets a moment
        to log its start, untimed, so that it is not still running during the next run."""
        deadline = time.time() + 10
        path = os.path.join(folder, log)
        while time.time() < deadline:
            if start_lines(path) > before[0]:
                before[0] = start_lines(path)
                return None
            time.sleep(0.01)
        return "%s was not started" % log.replace(".log", ".exe")

    # -- Releases ------------------------------------------------------------------------------

    def full_package(self):
        """The release as a signed stored zip, announced by site/newer/server.ini: the full
        update, the resumed download and the progress window fetch it."""
        if self._full is None:
            self.note("packing the release")
            package = os.path.join(self.site_folder("newer"), "release-2.zip")
            trees.zip_tree(self.tree_root, self.tree, package)
            signed = self.signed_lines(package, 2)
            write_ini(os.path.join(self.site, "newer", "server.ini"),
                      "[upgrade]\nver=2\nurl=%s/newer/release-2.zip\n%s\n" % (self.base, signed))
            self._full = {"package": package, "bytes": os.path.getsize(package), "signed": signed}
        return self._full

    def release_folder(self, name, drop=(), files=None, application=True):
        """A release folder: the tree (hard links) and Tallowmere.exe, without the files `drop`
        and the folders they alone filled, with `files` (path -> bytes) written in. The folder
        and the folders it lost, deepest first."""
        self.tree  # noqa: B018 -- written first
        folder = self.path(name)
        shutil.rmtree(folder, ignore_errors=True)
        subprocess.run(["cp", "-al", self.tree_root, folder], check=True)
        if application:
            shutil.copy2(self.exe("Tallowmere.exe"), folder)
        emptied = []
        for rel in drop:
            os.remove(os.path.join(folder, rel))
            parent = os.path.dirname(rel)
            while parent and not os.listdir(os.path.join(folder, parent)):
                os.rmdir(os.path.join(folder, parent))
                emptied.append(parent)
                parent = os.path.dirname(parent)
        for rel, data in (files or {}).items():
            trees.replace_file(os.path.join(folder, rel), data)
        return folder, emptied

    def publish(self, release, version, name, *options, files=False):
        """publish.sh's signed release of the folder `release` into site/NAME, with its
        manifest checked at the package's top. Unless `files`, its server.ini offers no
        [files]: the parts time the package's way (or a delta's), which anybase compares with
        the files'."""
        out = os.path.join(self.site, name)
        shutil.rmtree(out, ignore_errors=True)
        done = subprocess.run(["bash", os.path.join(self.scripts, "publish.sh"), release, str(version),
                               self.base + "/" + name, out, "--key", self.key] + list(options),
                              stdin=DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if done.returncode != 0:
            raise Failed("publish.sh of %s exited %d: %s" % (name, done.returncode, done.stderr.strip()))
        package = os.path.join(out, "release-%d.zip" % version)
        with zipfile.ZipFile(package) as archive:
            names = archive.namelist()
            if "updater.manifest" not in names:
                raise Failed("publish.sh's package of %s holds no updater.manifest" % name)
            manifest = archive.read("updater.manifest")
        if manifest != trees.manifest_of(release):
            raise Failed("publish.sh's manifest of %s is not the release folder's" % name)
        if not files:
            with open(os.path.join(out, "server.ini"), newline="") as ini:
                lines = ini.read().split("\r\n")
            kept, section = [], None
            for line in lines:
                if line.startswith("["):
                    section = line
                if section != "[files]":
                    kept.append(line)
            with open(os.path.join(out, "server.ini"), "w", newline="") as ini:
                ini.write("\r\n".join(kept))
        return {"folder": out, "package": package, "manifest": manifest, "names": names,
                "bytes": os.path.getsize(package), "url": "%s/%s/server.ini" % (self.base, name)}

    def journal_release(self):
        """Release 2: the tree and Tallowmere.exe, published whole; release 1 is the same folder
        (its files are all replaced, with the same bytes but one)."""
        if "journal" not in self.shared:
            self.note("publishing release 2 of the tree (publish.sh, signed)")
            folder, _ = self.release_folder("journal-release")
            self.shared["journal"] = (folder, self.publish(folder, 2, "journal"))
        return self.shared["journal"]

    def client_ini(self, folder, url, version, air="", upgrade="", sections=""):
        """client.ini with the key and log=1: `url` for server.ini, `version`, and the lines
        `air` and `upgrade` (each ending in a newline) and `sections` after them."""
        write_ini(os.path.join(folder, "client.ini"), "[air]\nurl=%s\n%s[upgrade]\nver=%d\nlog=1\n%s%s\n%s"
                  % (url, air, version, upgrade, self.pubkey_line, sections))
