#!/usr/bin/env python3
"""Whole updates through real proxies: squid from Debian, with and without basic
authentication, in front of an nginx origin that the updater cannot reach by itself. The origin
is named origin.test, a name that only the proxies resolve (their own hosts file; .test never
resolves anywhere else), and it answers 403 to any request without squid's Via header: a
request that reached it came through squid, as a fact. Each run is the real updater.exe,
curl.exe and 7za.exe under Wine, with a signed release, and is checked for the installed
files, the recorded version, the application's start and what the origin and the proxy saw.

The proxy is taken from the Windows settings (the registry of the Wine prefix, as Windows keeps
them), from client.ini's [air] proxy=, and from the environment; an authenticating proxy with
the user and password stored as cmdkey stores them; a cut download continued through the
proxy with a range request; and a proxy that is down or never answers costs the application's
start no more than a server that is down. Run by CTest (proxy_update) inside scripts/test.sh's
warm wineserver, with WINEPREFIX exported."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import network_servers  # noqa: E402
from fleet import package, read, signed_lines, write  # noqa: E402

ARGS = None
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PUBKEY = os.path.join(ROOT, "tests", "data", "release-key.pubkey")
SETTINGS_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"
# A password with what a configuration line must escape, and more than ASCII.
PASSWORD = 'p\u00e4ss "w\u00f6rd" \\ 42'
USER = "alice"


def signed_server_ini(folder, body, url, version=2):
    return ("[upgrade]\r\n" + "".join(line + "\r\n" for line in signed_lines(folder, body, version))
            + "url=%s\r\n" % url).encode()


def wine(*argv, env=None, timeout=120):
    return subprocess.run(["wine"] + list(argv), stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=timeout, env=env)


def reg(*argv):
    wine("reg", *argv)


def clear_windows_settings():
    reg("delete", SETTINGS_KEY + r"\Connections", "/f")
    for name in ("ProxyEnable", "ProxyServer", "ProxyOverride"):
        reg("delete", SETTINGS_KEY, "/v", name, "/f")


def connection_record(server, bypass):
    """Connections\\DefaultConnectionSettings as Windows writes it for a static proxy: version
    0x46, a counter, the flags (1 direct, 2 a proxy), each text after its length."""
    record = (0x46).to_bytes(4, "little") + (1).to_bytes(4, "little") + (3).to_bytes(4, "little")
    for text in (server, bypass, ""):
        record += len(text).to_bytes(4, "little") + text.encode("ascii")
    return (record + bytes(32)).hex()


def make_certificate(folder):
    certificate = os.path.join(folder, "origin.crt")
    key = os.path.join(folder, "origin.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=" + network_servers.ORIGIN_NAME,
                    "-addext", "subjectAltName=DNS:" + network_servers.ORIGIN_NAME,
                    "-keyout", key, "-out", certificate],
                   check=True, stdin=subprocess.DEVNULL, capture_output=True)
    os.chmod(key, 0o644)
    return certificate, key


class ProxyUpdate(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="proxy_update-")
        os.chmod(cls.work, 0o755)
        cls.site = network_servers.open_folder(os.path.join(cls.work, "site"))
        cls.origin = network_servers.Origin(os.path.join(cls.work, "origin"), cls.site,
                                            need=("$http_via", "squid"))
        cls.open_proxy = network_servers.Squid(os.path.join(cls.work, "squid-open"))
        cls.auth_proxy = network_servers.Squid(os.path.join(cls.work, "squid-auth"),
                                               users={USER: PASSWORD})
        # The same site over TLS, reached through the proxy's CONNECT tunnel: no header of the
        # proxy's reaches it, but its name still resolves nowhere else.
        cls.tls_site = network_servers.open_folder(os.path.join(cls.work, "tls-site"))
        cls.tls_origin = network_servers.Origin(os.path.join(cls.work, "tls-origin"),
                                                cls.tls_site, tls=make_certificate(cls.work))
        cls.release = {
            "readme.txt": b"Tallowmere 2.0\r\n",
            "levels/forest.map": b"forest\r\n",
            "music.dat": os.urandom(3 << 20),
        }
        cls.body = package(cls.release)
        write(os.path.join(cls.site, "release-2.zip"), cls.body)
        write(os.path.join(cls.site, "server.ini"),
              signed_server_ini(cls.work, cls.body, cls.origin.url("/release-2.zip")))
        write(os.path.join(cls.tls_site, "release-2.zip"), cls.body)
        write(os.path.join(cls.tls_site, "server.ini"),
              signed_server_ini(cls.work, cls.body, cls.tls_origin.url("/release-2.zip")))
        cls.digest = subprocess.run(["sha256sum", os.path.join(cls.site, "release-2.zip")],
                                    capture_output=True, text=True).stdout.split()[0]
        cls.all_passed = True

    @classmethod
    def tearDownClass(cls):
        clear_windows_settings()
        for server in (cls.auth_proxy, cls.open_proxy, cls.origin, cls.tls_origin):
            server.stop()
        if cls.all_passed:
            shutil.rmtree(cls.work, ignore_errors=True)
        else:
            print("proxy_test: folder kept: %s" % cls.work, file=sys.stderr)

    def setUp(self):
        clear_windows_settings()
        self.origin.clear_log()
        self.tls_origin.clear_log()
        self.app = os.path.join(self.work, self.id().rsplit(".", 1)[1], "App")
        os.makedirs(self.app)
        self.credentials = []

    def tearDown(self):
        for target in self.credentials:
            wine(os.path.join(ARGS.bin, "store_credential.exe"), "delete", target)
        clear_windows_settings()
        if not getattr(self, "passed", False):
            type(self).all_passed = False

    # --- The program folder and one run -------------------------------------------------------

    def lay_release_one(self, air_lines=b"", url=None):
        for name in ("updater.exe", "Tallowmere.exe"):
            shutil.copy2(os.path.join(ARGS.bin, name), self.app)
        for name in ("curl.exe", "7za.exe"):
            shutil.copy2(os.path.join(ARGS.tools, name), self.app)
        write(os.path.join(self.app, "readme.txt"), b"Tallowmere 1.0\r\n")
        url = url or self.origin.url("/server.ini")
        write(os.path.join(self.app, "client.ini"),
              b"[air]\r\nurl=%s\r\n%s[upgrade]\r\nver=1\r\n%s\r\nlog=1\r\n"
              % (url.encode(), air_lines, read(PUBKEY).strip()))

    def store_credential(self, target, user, password):
        done = wine(os.path.join(ARGS.bin, "store_credential.exe"), "add", target, user, password)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.credentials.append(target)

    def run_updater(self, env=None):
        started = time.monotonic()
        done = wine(os.path.join(self.app, "updater.exe"), env=env, timeout=300)
        elapsed = time.monotonic() - started
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        deadline = time.monotonic() + 60
        while not self.application_starts() and time.monotonic() < deadline:
            time.sleep(0.1)
        return elapsed

    def application_starts(self):
        try:
            log = read(os.path.join(self.app, "Tallowmere.log")).decode("ascii", "replace")
        except OSError:
            return []
        return [line for line in log.splitlines() if line.startswith("started")]

    def run_log(self):
        return read(os.path.join(self.app, "updater.log")).decode("utf-8", "replace")

    def version(self):
        for line in read(os.path.join(self.app, "client.ini")).decode("ascii").splitlines():
            if line.startswith("ver="):
                return line[4:]
        return None

    def assert_installed_through(self, proxy, resumed_from=0):
        """Release 2 installed and started, every request of the run answered by the origin
        through `proxy`: the check, and the package (from `resumed_from` on)."""
        self.assertEqual(self.version(), "2", self.run_log())
        self.assertEqual(read(os.path.join(self.app, "readme.txt")), b"Tallowmere 2.0\r\n")
        self.assertEqual(read(os.path.join(self.app, "music.dat")), self.release["music.dat"])
        self.assertEqual(len(self.application_starts()), 1)
        requests = self.origin.requests()
        self.assertEqual([(path, status) for path, status, *_ in requests],
                         [("/server.ini", 200), ("/release-2.zip", 206 if resumed_from else 200)],
                         requests)
        for path, _, _, _, via, agent in requests:
            self.assertIn("squid", via, path)
            self.assertEqual(agent, "updater/1 (version 1)")
        package = requests[1]
        self.assertEqual(package[3], "bytes=%d-" % resumed_from if resumed_from else "")
        self.assertEqual(package[2], len(self.body) - resumed_from)
        through = [line for line in proxy.lines() if network_servers.ORIGIN_NAME in line]
        self.assertTrue(any("/server.ini" in line for line in through), through)
        self.assertTrue(any("/release-2.zip" in line for line in through), through)

    def assert_not_updated(self):
        self.assertEqual(self.version(), "1")
        self.assertEqual(read(os.path.join(self.app, "readme.txt")), b"Tallowmere 1.0\r\n")
        self.assertEqual(len(self.application_starts()), 1, "the application must start")

    # --- The tests ------------------------------------------------------------------------------

    def test_without_a_proxy_the_origin_cannot_be_reached(self):
        # The ground the others stand on: direct, the name does not resolve.
        self.lay_release_one()
        self.run_updater()
        self.assert_not_updated()
        self.assertEqual(self.origin.requests(), [])
        self.assertIn("proxy: none for http, none for https: nothing names one", self.run_log())
        self.passed = True

    def test_the_windows_settings_values_carry_a_whole_update(self):
        # ProxyEnable, ProxyServer and ProxyOverride, as Windows keeps them beside the connection
        # record (which Wine's WinHTTP reads alone): the bypass list does not name the origin.
        reg("add", SETTINGS_KEY, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "1", "/f")
        reg("add", SETTINGS_KEY, "/v", "ProxyServer", "/t", "REG_SZ", "/d",
            "http=%s;https=%s" % (self.open_proxy.host_port(), self.open_proxy.host_port()), "/f")
        reg("add", SETTINGS_KEY, "/v", "ProxyOverride", "/t", "REG_SZ", "/d",
            "<local>;*.example.com", "/f")
        self.lay_release_one()
        self.run_updater()
        self.assert_installed_through(self.open_proxy)
        self.assertIn("proxy: %s for http, %s for https (bypassed for \"<local>;*.example.com\"): "
                      "the Windows settings (registry values; WinHTTP named none)"
                      % (self.open_proxy.url(), self.open_proxy.url()), self.run_log())
        self.passed = True

    def test_the_windows_settings_as_winhttp_reads_them_carry_a_whole_update(self):
        reg("add", SETTINGS_KEY + r"\Connections", "/v", "DefaultConnectionSettings", "/t",
            "REG_BINARY", "/d", connection_record(self.open_proxy.host_port(), "<local>"), "/f")
        self.lay_release_one()
        self.run_updater()
        self.assert_installed_through(self.open_proxy)
        self.assertIn("(bypassed for \"<local>\"): the Windows settings\n",
                      self.run_log().replace("\r", ""))
        self.passed = True

    def test_the_bypass_list_sends_the_origin_direct(self):
        # The bypass list names the origin: the request goes past the proxy, and fails.
        reg("add", SETTINGS_KEY, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "1", "/f")
        reg("add", SETTINGS_KEY, "/v", "ProxyServer", "/t", "REG_SZ", "/d",
            self.open_proxy.host_port(), "/f")
        reg("add", SETTINGS_KEY, "/v", "ProxyOverride", "/t", "REG_SZ", "/d", "*.test", "/f")
        self.lay_release_one()
        self.run_updater()
        self.assert_not_updated()
        self.assertEqual(self.origin.requests(), [])
        self.passed = True

    def test_client_ini_proxy_overrides_the_settings_and_carries_a_whole_update(self):
        # The settings name a proxy that is not there; client.ini's wins.
        reg("add", SETTINGS_KEY, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "1", "/f")
        reg("add", SETTINGS_KEY, "/v", "ProxyServer", "/t", "REG_SZ", "/d",
            "127.0.0.1:%d" % network_servers.free_port(), "/f")
        self.lay_release_one(b"proxy=%s\r\n" % self.open_proxy.url().encode())
        self.run_updater()
        self.assert_installed_through(self.open_proxy)
        self.assertIn("proxy: %s for http, %s for https: [air] proxy= in client.ini"
                      % (self.open_proxy.url(), self.open_proxy.url()), self.run_log())
        self.passed = True

    def test_proxy_direct_turns_off_the_environment_too(self):
        env = dict(os.environ, http_proxy=self.open_proxy.url())
        self.lay_release_one(b"proxy=direct\r\n")
        self.run_updater(env=env)
        self.assert_not_updated()
        self.assertEqual(self.origin.requests(), [])
        self.passed = True

    def test_the_environment_stays_curls_when_nothing_else_names_a_proxy(self):
        env = dict(os.environ, http_proxy=self.open_proxy.url())
        self.lay_release_one()
        self.run_updater(env=env)
        self.assert_installed_through(self.open_proxy)
        self.assertIn("proxy: none for http, none for https: curl.exe reads the environment's "
                      "http_proxy, https_proxy or all_proxy", self.run_log())
        self.passed = True

    def test_an_authenticating_proxy_takes_the_stored_user_and_the_password_stays_unwritten(self):
        self.store_credential(self.auth_proxy.host_port(), USER, PASSWORD)
        reg("add", SETTINGS_KEY, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "1", "/f")
        reg("add", SETTINGS_KEY, "/v", "ProxyServer", "/t", "REG_SZ", "/d",
            self.auth_proxy.host_port(), "/f")
        self.lay_release_one()
        # A cut download of an earlier run: 60% of the package kept under its digest.
        kept = len(self.body) * 6 // 10
        write(os.path.join(self.app, "updater.download.partial-" + self.digest),
              self.body[:kept])
        self.run_updater()
        self.assert_installed_through(self.auth_proxy, resumed_from=kept)
        log = self.run_log()
        self.assertIn("the user stored for it, alice", log)
        self.assertIn("resumed from %d bytes" % kept, log)
        # squid checked the password: its log names the user of each request.
        self.assertTrue(all(" alice " in line for line in self.auth_proxy.lines()
                            if "origin.test" in line and "TCP_DENIED" not in line))
        # Nowhere on disk: not in the program folder, not in Wine's temporary files.
        needles = [PASSWORD.encode(enc) for enc in ("utf-8", "utf-16-le")]
        for folder in (self.app, os.path.join(os.environ["WINEPREFIX"], "drive_c", "users")):
            for base, _, names in os.walk(folder):
                for name in names:
                    path = os.path.join(base, name)
                    if os.path.islink(path) or os.path.getsize(path) > (64 << 20):
                        continue
                    data = read(path)
                    for needle in needles:
                        self.assertNotIn(needle, data, path)
        self.passed = True

    def test_https_goes_through_the_authenticating_proxy_in_its_tunnel(self):
        self.store_credential(self.auth_proxy.host_port(), USER, PASSWORD)
        self.lay_release_one(b"proxy=%s\r\n" % self.auth_proxy.url().encode(),
                             self.tls_origin.url("/server.ini"))
        self.run_updater()
        self.assertEqual(self.version(), "2", self.run_log())
        self.assertEqual(read(os.path.join(self.app, "music.dat")), self.release["music.dat"])
        self.assertEqual([(path, status) for path, status, *_ in self.tls_origin.requests()],
                         [("/server.ini", 200), ("/release-2.zip", 200)])
        tunnels = [line for line in self.auth_proxy.lines()
                   if "CONNECT %s:%d" % (network_servers.ORIGIN_NAME, self.tls_origin.port) in line
                   and " alice " in line]
        self.assertEqual(len(tunnels), 2, self.auth_proxy.lines())
        self.passed = True

    def test_the_download_tool_can_answer_with_the_windows_logon(self):
        # The logon's answer (Negotiate, NTLM) is SSPI's: the project's curl.exe must have it.
        features = wine(os.path.join(ARGS.tools, "curl.exe"), "-V").stdout.decode()
        for feature in ("SSPI", "NTLM", "SPNEGO", "Kerberos"):
            self.assertIn(" %s " % feature, features.split("Features:")[1] + " ")
        self.passed = True

    def test_an_authenticating_proxy_without_the_user_is_a_failed_check(self):
        self.lay_release_one(b"proxy=%s\r\n" % self.auth_proxy.url().encode())
        self.run_updater()
        self.assert_not_updated()
        self.assertEqual(self.origin.requests(), [])
        log = self.run_log()
        self.assertIn("no update this run", log)
        self.assertIn("%s: no usable user stored for it; the Windows logon if it asks"
                      % self.auth_proxy.host_port(), log)
        self.passed = True

    def test_a_proxy_that_is_down_costs_no_more_than_a_server_that_is_down(self):
        # Each against a server that is down in the same way, the check's bound made 4 s.
        silent = network_servers.SilentServer()
        closed = network_servers.free_port()
        try:
            times = {}
            for name, air, url in (
                    ("proxy refusing", b"proxy=http://127.0.0.1:%d\r\n" % closed, None),
                    ("server refusing", b"", "http://127.0.0.1:%d/server.ini" % closed),
                    ("proxy silent", b"proxy=http://127.0.0.1:%d\r\n" % silent.port, None),
                    ("server silent", b"", "http://127.0.0.1:%d/server.ini" % silent.port)):
                with self.subTest(name):
                    shutil.rmtree(self.app, ignore_errors=True)
                    os.makedirs(self.app)
                    self.lay_release_one(air + b"timeout=4\r\n", url)
                    times[name] = self.run_updater()
                    self.assert_not_updated()
                    self.assertIn("check: failed; no update this run", self.run_log())
            print("proxy_test: run with a proxy or a server that is down: %s" % ", ".join(
                "%s %.1f s" % item for item in times.items()), file=sys.stderr)
            # The check's 4 s and Wine's start; a machine under load gets room.
            for name, seconds in times.items():
                self.assertLess(seconds, 4 + 20, name)
        finally:
            silent.stop()
        self.passed = True


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build's bin folder")
    parser.add_argument("--tools", required=True, help="folder with curl.exe and 7za.exe")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
