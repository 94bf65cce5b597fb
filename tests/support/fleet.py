"""A CDN in front of an origin, and a fleet of program folders that update through it, for
tests/cdn_test.py (which checks what they do) and bench/cdn.py (which measures them).

The cache is Varnish from Debian in front of nginx, with the cache rules docs/networks.md gives:
the origin sends server.ini with `Cache-Control: public, max-age=TTL` and every package with
`Cache-Control: public, max-age=31536000, immutable`; the cache keeps server.ini no longer than
its max-age (no grace: no stale copy is served past it), fetches a package whole on a miss
(whatever range was asked) and serves ranges from the object it holds. The origin refuses every
request that did not come through the cache (no X-Varnish header), so the fleet's bytes came
through it as a fact."""
import io
import os
import shutil
import subprocess
import threading
import time
import zipfile

import network_servers

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
KEY = os.path.join(ROOT, "tests", "data", "release-key.pem")
PUBKEY = os.path.join(ROOT, "tests", "data", "release-key.pubkey")

# The cache's rules, after its backend: see docs/networks.md.
CACHE_RULES = r"""
sub vcl_recv {
    if (req.method != "GET" && req.method != "HEAD") {
        return (pass);
    }
    # The updater sends no cookie; none may split the cache's copies.
    unset req.http.Cookie;
}

sub vcl_backend_response {
    # A changed server.ini (a rollout raised or halted) reaches every player within its
    # max-age: no stale copy is served past it.
    if (bereq.url ~ "/server[^/]*\.ini$") {
        set beresp.grace = 0s;
        set beresp.keep = 0s;
    }
}

sub vcl_deliver {
    if (obj.hits > 0) {
        set resp.http.X-Cache = "hit";
    } else {
        set resp.http.X-Cache = "miss";
    }
}
"""


def read(path):
    with open(path, "rb") as source:
        return source.read()


def write(path, data):
    with open(path, "wb") as out:
        out.write(data)


def package(files):
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_STORED) as archive:
        for name, content in files.items():
            archive.writestr(name, content)
    return data.getvalue()


def signed_lines(folder, body, version):
    path = os.path.join(folder, "to-sign.zip")
    write(path, body)
    lines = subprocess.run(["bash", os.path.join(ROOT, "scripts", "sign-package.sh"), KEY, path,
                            str(version)], check=True, capture_output=True, text=True,
                           stdin=subprocess.DEVNULL).stdout.split()
    os.remove(path)
    return lines


class CdnSite:
    """The origin (nginx) and the cache (Varnish) in `folder`, server.ini kept by the cache for
    `ttl` seconds; packages under /slow/ leave the origin at `slow_rate` (nginx's limit_rate)."""

    def __init__(self, folder, ttl, slow_rate="4m"):
        self.folder = network_servers.open_folder(folder)
        self.site = network_servers.open_folder(os.path.join(folder, "site"))
        network_servers.open_folder(os.path.join(self.site, "slow"))
        self.ttl = ttl
        immutable = 'add_header Cache-Control "public, max-age=31536000, immutable";'
        self.origin = network_servers.Origin(
            os.path.join(folder, "origin"), self.site, need=("$http_x_varnish", "."),
            locations={
                "~ /server[^/]*\\.ini$": 'add_header Cache-Control "public, max-age=%d";' % ttl,
                "~ ^/slow/.*\\.zip$": immutable + " limit_rate %s;" % slow_rate,
                "~ \\.zip$": immutable,
            })
        try:
            self.cache = network_servers.Varnish(os.path.join(folder, "cache"), self.origin.port,
                                                 CACHE_RULES)
        except Exception:
            self.origin.stop()
            raise

    def url(self, path):
        return self.cache.url(path)

    def publish(self, name, body):
        write(os.path.join(self.site, name), body)

    def server_ini(self, body, version, package_path, rollout=None):
        """server.ini's text announcing `body` as `version` at `package_path` of the cache."""
        lines = signed_lines(self.folder, body, version)
        text = "[upgrade]\r\n" + "".join(line + "\r\n" for line in lines)
        text += "url=%s\r\n" % self.url(package_path)
        if rollout is not None:
            text += "rollout=%d\r\n" % rollout
        return text.encode()

    def origin_sent(self, path):
        """(requests, body bytes) that the origin answered for `path`."""
        sent = [record for record in self.origin.requests() if record[0] == path]
        return len(sent), sum(record[2] for record in sent)

    def stop(self):
        self.cache.stop()
        self.origin.stop()


class Machine:
    """One program folder at release 1, checking `server_ini_url`."""

    def __init__(self, folder, bin_folder, tools, server_ini_url, name):
        self.app = network_servers.open_folder(folder)
        for source in (os.path.join(bin_folder, "updater.exe"),
                       os.path.join(bin_folder, "Tallowmere.exe"),
                       os.path.join(tools, "curl.exe"), os.path.join(tools, "7za.exe")):
            target = os.path.join(self.app, os.path.basename(source))
            try:
                os.link(source, target)
            except OSError:
                shutil.copy2(source, target)
        write(os.path.join(self.app, "readme.txt"), b"Tallowmere 1.0\r\n")
        # Each its own mutex: the fleet runs side by side under one Wine prefix.
        write(os.path.join(self.app, "client.ini"),
              b"[air]\r\nurl=%s\r\n[upgrade]\r\nver=1\r\n%s\r\nlog=1\r\n[run]\r\nmutex=%s\r\n"
              % (server_ini_url.encode(), read(PUBKEY).strip(), name.encode()))

    def version(self):
        for line in read(os.path.join(self.app, "client.ini")).decode("ascii").splitlines():
            if line.startswith("ver="):
                return int(line[4:])
        return None

    def log(self):
        try:
            return read(os.path.join(self.app, "updater.log")).decode("utf-8", "replace")
        except OSError:
            return ""

    def run(self, timeout=600):
        """One run of the updater: (start, end) on the monotonic clock and its exit status."""
        start = time.monotonic()
        done = subprocess.run(["wine", os.path.join(self.app, "updater.exe")],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        return start, time.monotonic(), done.returncode

    def start(self):
        """Starts a run without waiting: the Popen."""
        return subprocess.Popen(["wine", os.path.join(self.app, "updater.exe")],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)


def run_fleet(machines, at_once):
    """Runs every machine once, `at_once` of them side by side (a new one starts as soon as one
    ends): a list of (machine, start, end, status, version after), in the order they started."""
    results = []
    lock = threading.Lock()
    queue = list(machines)

    def worker():
        while True:
            with lock:
                if not queue:
                    return
                machine = queue.pop(0)
            start, end, status = machine.run()
            with lock:
                results.append((machine, start, end, status, machine.version()))

    threads = [threading.Thread(target=worker) for _ in range(at_once)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    results.sort(key=lambda result: result[1])
    return results
