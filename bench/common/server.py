"""The loopback servers: a plain file server that notes every request, one that answers ranges
and can cut an answer, and raw servers that accept a connection and then misbehave (hold it
without a word, trickle, drop it), each counting what it saw."""
import http.server
import os
import re
import socket
import struct
import threading
import time


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    requests = []

    def log_message(self, *args):
        pass

    def log_request(self, code="-", size="-"):
        QuietHandler.requests.append(self.path)


class RangeHandler(http.server.SimpleHTTPRequestHandler):
    """The server of the resumed download: a file asked for with `Range: bytes=N-` is answered
    with its bytes from N on (206), the body bytes of every answer are counted as they go out,
    and the next answer to a path can be cut after a given number of body bytes, the connection
    closed, as a connection that drops cuts a download."""
    lock = threading.Lock()
    answers = []  # (path, first byte, body bytes sent, status), one per answer to a file
    cuts = {}  # path -> body bytes after which its next answer is cut
    busy = 0  # answers being sent

    def log_message(self, *args):
        pass

    @classmethod
    def settle(cls, seconds=10):
        """Waits until no answer is being sent: curl.exe may be done with a body before the
        answer is counted."""
        deadline = time.time() + seconds
        while cls.busy and time.time() < deadline:
            time.sleep(0.01)

    def do_GET(self):
        local = self.translate_path(self.path)
        if not os.path.isfile(local):
            return super().do_GET()
        with RangeHandler.lock:
            RangeHandler.busy += 1
            cut = RangeHandler.cuts.pop(self.path, None)
        length = os.path.getsize(local)
        # Only the open range curl.exe -C - asks for; any other form is answered as by a server
        # that ignores ranges, with the whole file.
        asked = re.fullmatch(r"bytes=(\d+)-", (self.headers.get("Range") or "").strip())
        first = int(asked.group(1)) if asked else 0
        status, sent = 200, 0
        try:
            if first >= length and asked:
                status = 416
                self.send_response(status)
                self.send_header("Content-Range", "bytes */%d" % length)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            status = 206 if asked else 200
            self.send_response(status)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(length - first))
            if asked:
                self.send_header("Content-Range", "bytes %d-%d/%d" % (first, length - 1, length))
            self.end_headers()
            with open(local, "rb") as source:
                source.seek(first)
                while True:
                    size = 1 << 16 if cut is None else min(1 << 16, cut - sent)
                    chunk = source.read(size) if size > 0 else b""
                    if not chunk:
                        break
                    self.wfile.write(chunk)
                    sent += len(chunk)
            if cut is not None:
                self.close_connection = True
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
        finally:
            with RangeHandler.lock:
                RangeHandler.answers.append((self.path, first, sent, status))
                RangeHandler.busy -= 1


def start_server(site, handler_class=QuietHandler):
    handler = lambda *a, **k: handler_class(*a, directory=site, **k)  # noqa: E731
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "http://127.0.0.1:%d" % server.server_address[1]


class Connection:
    """What a raw server saw of one connection: the request's bytes, the bytes it sent, and
    whether (and when) the client hung up or the server let it go."""

    def __init__(self):
        self.accepted = time.time()
        self.request = b""
        self.sent = 0
        self.client_closed = None  # time.time() when the client hung up
        self.server_closed = None  # time.time() when the server dropped it


class RawServer:
    """A listener on loopback whose every connection is served on a thread of its own by
    `behaviour(server, sock, connection)`; `connections` notes each one."""

    def __init__(self, behaviour):
        self.behaviour = behaviour
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.connections = []
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        threading.Thread(target=self.accept, daemon=True).start()

    def url(self, path):
        return "http://127.0.0.1:%d/%s" % (self.port, path)

    def accept(self):
        while not self.stopping.is_set():
            try:
                sock, _ = self.listener.accept()
            except OSError:
                return
            connection = Connection()
            with self.lock:
                self.connections.append(connection)
            threading.Thread(target=self.serve, args=(sock, connection), daemon=True).start()

    def serve(self, sock, connection):
        try:
            self.behaviour(self, sock, connection)
        except OSError:
            if connection.client_closed is None and connection.server_closed is None:
                connection.client_closed = time.time()
        finally:
            sock.close()

    def since(self, count):
        """The connections accepted after the first `count`."""
        with self.lock:
            return self.connections[count:]

    def close(self):
        self.stopping.set()
        self.listener.close()


def read_request(sock, connection):
    """Reads until the end of the request's headers; False when the client hung up first."""
    while b"\r\n\r\n" not in connection.request:
        chunk = sock.recv(4096)
        if not chunk:
            connection.client_closed = time.time()
            return False
        connection.request += chunk
    return True


def wait_for_hang_up(server, sock, connection, poll=0.05):
    """Holds the connection without a word until the client hangs up (or the server stops)."""
    sock.settimeout(poll)
    while not server.stopping.is_set():
        try:
            chunk = sock.recv(4096)
        except socket.timeout:
            continue
        if not chunk:
            connection.client_closed = time.time()
            return
        connection.request += chunk


def hold(server, sock, connection):
    """Accepts and never answers: the request is read, nothing is ever sent."""
    wait_for_hang_up(server, sock, connection)


# A server.ini that would be a good answer, sent a byte at a time.
TRICKLED_BODY = b"[upgrade]\r\nver=1\r\nurl=http://127.0.0.1/none.zip\r\n" + b";" * 4000 + b"\r\n"


def trickle(server, sock, connection, period=0.25):
    """Answers 200 with a length below curl.exe's limit for server.ini, then sends the body a
    byte every `period` seconds: four bytes a second, which no stall limit of the tool trips."""
    if not read_request(sock, connection):
        return
    head = b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n" % len(
        TRICKLED_BODY)
    sock.sendall(head)
    sock.settimeout(period)
    for index in range(len(TRICKLED_BODY)):
        if server.stopping.is_set():
            return
        sock.sendall(TRICKLED_BODY[index:index + 1])
        connection.sent += 1
        try:
            if sock.recv(4096) == b"":  # the client hung up
                connection.client_closed = time.time()
                return
        except socket.timeout:
            pass


def drop(server, sock, connection):
    """Reads the request, begins the answer, and drops the connection (a reset, as a host
    that goes away mid-answer leaves it)."""
    if not read_request(sock, connection):
        return
    part = b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 4096\r\n\r\n[upgr"
    sock.sendall(part)
    connection.sent = len(part)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    connection.server_closed = time.time()
