"""The loopback servers: a plain file server that notes every request, and one that answers
ranges and can cut an answer, counting what it sends."""
import http.server
import os
import re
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
