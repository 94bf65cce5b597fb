#!/usr/bin/env python3
"""A whole update over HTTPS: server.ini and the package served by a loopback TLS server with
a certificate made here (openssl), and the real updater.exe, curl.exe (Schannel) and 7za.exe
under Wine. Checks the installed files, the recorded version, the application's start, the
exit status, and that every request came over TLS. Run by CTest (https_update) inside
scripts/own-prefix.sh's warm wineserver, with WINEPREFIX exported.

Wine's Schannel does not reject bad certificates, so this shows that updates over HTTPS
work, not that certificates are checked (on Windows, Schannel does that)."""
import argparse
import http.server
import io
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile

ARGS = None

RELEASE_2 = {
    "readme.txt": b"Tallowmere 2.0\r\n",
    "engine.dat": b"engine 2.0\r\n",
    "levels/forest.map": b"forest\r\n",
    "levels/caves.map": b"caves\r\n",
}


class TlsServer(http.server.ThreadingHTTPServer):
    """Serves set bodies by path over TLS only; records each request with the TLS version it
    came over, and each connection whose handshake failed (a plain HTTP request, say)."""

    daemon_threads = True

    def __init__(self, certificate, key):
        super().__init__(("127.0.0.1", 0), TlsHandler)
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(certificate, key)
        self.routes = {}
        self.requests = []
        self.failed_handshakes = []
        self.lock = threading.Lock()

    def url(self, path):
        return "https://127.0.0.1:%d%s" % (self.server_address[1], path)

    def finish_request(self, request, client_address):
        request.settimeout(60)
        try:
            connection = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as error:
            with self.lock:
                self.failed_handshakes.append(str(error))
            return
        try:
            self.RequestHandlerClass(connection, client_address, self)
        finally:
            connection.close()


class TlsHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with self.server.lock:
            self.server.requests.append((self.path, self.connection.version()))
        body = self.server.routes.get(self.path)
        self.send_response(200 if body is not None else 404)
        body = body if body is not None else b"not found"
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def make_certificate(folder):
    certificate = os.path.join(folder, "server.crt")
    key = os.path.join(folder, "server.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", key, "-out", certificate],
                   check=True, stdin=subprocess.DEVNULL, capture_output=True)
    return certificate, key


def package(files):
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, content in files.items():
            archive.writestr(name, content)
    return data.getvalue()


def read(path):
    with open(path, "rb") as source:
        return source.read()


def write(path, data):
    with open(path, "wb") as out:
        out.write(data)


def client_version(app):
    section = None
    for line in read(os.path.join(app, "client.ini")).decode("ascii").splitlines():
        if line.startswith("["):
            section = line.strip()
        elif section == "[upgrade]" and line.startswith("ver="):
            return line[4:]
    return None


class HttpsUpdate(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="https_update-")
        self.app = os.path.join(self.folder, "App")
        os.makedirs(self.app)
        certificate, key = make_certificate(self.folder)
        self.server = TlsServer(certificate, key)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

        self.passed = False

    def tearDown(self):
        self.server.shutdown()
        self.server.server_close()
        if self.passed:
            shutil.rmtree(self.folder, ignore_errors=True)
        else:
            print("https_test: folder kept: %s" % self.folder, file=sys.stderr)

    def lay_release_one(self):
        for name in ("updater.exe", "Tallowmere.exe"):
            shutil.copy2(os.path.join(ARGS.bin, name), self.app)
        for name in ("curl.exe", "7za.exe"):
            shutil.copy2(os.path.join(ARGS.tools, name), self.app)
        write(os.path.join(self.app, "readme.txt"), b"Tallowmere 1.0\r\n")
        write(os.path.join(self.app, "engine.dat"), b"engine 1.0\r\n")
        write(os.path.join(self.app, "notes.txt"), b"kept by every update\r\n")
        write(os.path.join(self.app, "client.ini"),
              b"[air]\r\nurl=%s\r\n[upgrade]\r\nver=1\r\n" % self.server.url("/server.ini").encode())

    def application_starts(self):
        try:
            log = read(os.path.join(self.app, "Tallowmere.log")).decode("ascii", "replace")
        except OSError:
            return []
        return [line for line in log.splitlines() if line.startswith("started")]

    def test_installs_a_release_served_over_tls(self):
        self.lay_release_one()
        self.server.routes["/server.ini"] = (
            b"[upgrade]\r\nver=2\r\nurl=%s\r\n" % self.server.url("/release-2.zip").encode())
        self.server.routes["/release-2.zip"] = package(RELEASE_2)

        done = subprocess.run(["wine", os.path.join(self.app, "updater.exe")], cwd=self.app,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        # The updater does not wait for the application; give it time to write its line.
        deadline = time.monotonic() + 60
        while not self.application_starts() and time.monotonic() < deadline:
            time.sleep(0.1)

        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
        self.assertEqual(self.server.failed_handshakes, [])
        self.assertEqual([path for path, _ in self.server.requests],
                         ["/server.ini", "/release-2.zip"])
        for path, version in self.server.requests:
            self.assertTrue(version and version.startswith("TLSv"), (path, version))
        self.assertEqual(client_version(self.app), "2")
        for name, content in RELEASE_2.items():
            self.assertEqual(read(os.path.join(self.app, *name.split("/"))), content, name)
        self.assertEqual(read(os.path.join(self.app, "notes.txt")), b"kept by every update\r\n")
        self.assertFalse(os.path.exists(os.path.join(self.app, "release-2.zip")))
        self.assertFalse(os.path.exists(os.path.join(self.app, "Temp")))
        starts = self.application_starts()
        self.assertEqual(len(starts), 1, starts)
        self.assertTrue(starts[0].startswith("started flags=1 show=0 "), starts[0])
        self.passed = True


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build's bin folder")
    parser.add_argument("--tools", required=True, help="folder with curl.exe and 7za.exe")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
