"""Real servers from Debian on loopback, each started with a configuration of its own in a
folder of the caller's and stopped by its own process id: nginx as the origin, squid as a
forward proxy (with or without basic authentication) and Varnish as a caching reverse proxy in
front of the origin; and a server that accepts and never answers. Used by tests/proxy_test.py,
tests/cdn_test.py, tests/report_fleet_test.py and the benchmark's parts cdn and reports."""
import os
import signal
import socket
import subprocess
import threading
import time

# The origin's name, which only the proxies resolve (their own hosts file): the updater cannot
# reach it directly, so a request that arrived went through a proxy.
ORIGIN_NAME = "origin.test"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for_port(port, process, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError("the server ended at once (exit %s)" % process.returncode)
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("nothing listens on port %d after %d s" % (port, seconds))


def open_folder(path, mode=0o755):
    os.makedirs(path, exist_ok=True)
    os.chmod(path, mode)
    return path


class Server:
    """A server process of ours: started with `argv`, stopped with SIGTERM (then SIGKILL)."""

    def __init__(self, argv, port, log_path):
        self.port = port
        self.log = open(log_path, "ab")
        self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=subprocess.STDOUT, start_new_session=True)
        wait_for_port(port, self.process)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


class Origin(Server):
    """nginx serving `root` on its own port, one log line per request: the request, its status,
    the body bytes sent, the Range and Via headers and the user agent. With `need`, a request
    that did not come through the proxy (`need` is the nginx variable of a header the proxy
    adds and a pattern of its value, ("$http_via", "squid")) gets 403. `locations` maps nginx
    location patterns to directives of their own (cache headers, a rate limit), under the same
    guard."""

    FORMAT = "$request|$status|$body_bytes_sent|$http_range|$http_via|$http_user_agent"

    def __init__(self, folder, root, need=None, locations=None, tls=None):
        self.folder = open_folder(folder)
        port = free_port()
        self.scheme = "https" if tls else "http"
        listen = "127.0.0.1:%d%s" % (port, " ssl" if tls else "")
        if tls:
            listen += ";\n    ssl_certificate %s;\n    ssl_certificate_key %s" % tls
        self.access_log = os.path.join(folder, "origin-access.log")
        open(self.access_log, "w").close()
        guard = ('if (%s !~ "%s") { return 403; }' % need) if need else ""
        blocks = "".join("location %s { %s %s }\n" % (pattern, guard, directives)
                         for pattern, directives in (locations or {}).items())
        temp = open_folder(os.path.join(folder, "nginx-temp"), 0o777)
        conf = os.path.join(folder, "nginx.conf")
        with open(conf, "w") as out:
            out.write("""daemon off;
master_process off;
worker_processes 1;
pid %(folder)s/nginx.pid;
error_log %(folder)s/nginx-error.log;
events { worker_connections 1024; }
http {
  log_format origin '%(format)s';
  access_log %(log)s origin;
  client_body_temp_path %(temp)s; proxy_temp_path %(temp)s; fastcgi_temp_path %(temp)s;
  uwsgi_temp_path %(temp)s; scgi_temp_path %(temp)s;
  sendfile on;
  server {
    listen %(listen)s;
    root %(root)s;
    location / { %(guard)s }
    %(blocks)s
  }
}
""" % {"folder": folder, "format": self.FORMAT, "log": self.access_log, "temp": temp,
       "listen": listen, "root": root, "guard": guard, "blocks": blocks})
        super().__init__(["nginx", "-p", folder, "-c", conf], port,
                         os.path.join(folder, "nginx-output.log"))

    def url(self, path):
        return "%s://%s:%d%s" % (self.scheme, ORIGIN_NAME, self.port, path)

    def requests(self):
        """Each request the origin answered: (path, status, bytes, range, via, agent)."""
        out = []
        with open(self.access_log) as log:
            for line in log:
                request, status, sent, rng, via, agent = line.rstrip("\n").split("|", 5)
                parts = request.split(" ")
                out.append((parts[1] if len(parts) > 1 else request, int(status), int(sent),
                            "" if rng == "-" else rng, "" if via == "-" else via, agent))
        return out

    def clear_log(self):
        open(self.access_log, "w").close()


class Squid(Server):
    """A forward proxy on its own port that resolves ORIGIN_NAME to loopback and nothing else,
    caches nothing, and with `users` ({name: password}) asks for basic authentication."""

    def __init__(self, folder, users=None):
        open_folder(os.path.dirname(folder.rstrip("/")) or "/")
        self.folder = open_folder(folder)
        logs = open_folder(os.path.join(folder, "logs"), 0o777)
        port = free_port()
        hosts = os.path.join(folder, "hosts")
        with open(hosts, "w") as out:
            out.write("127.0.0.1 %s\n" % ORIGIN_NAME)
        self.access_log = os.path.join(logs, "access.log")
        auth = "http_access allow all\n"
        if users:
            passwd = os.path.join(folder, "passwd")
            with open(passwd, "w") as out:
                for name, password in users.items():
                    digest = subprocess.run(["openssl", "passwd", "-apr1", "-stdin"],
                                            input=password.encode("utf-8"), check=True,
                                            capture_output=True).stdout.decode().strip()
                    out.write("%s:%s\n" % (name, digest))
            os.chmod(passwd, 0o644)
            auth = ("auth_param basic program /usr/lib/squid/basic_ncsa_auth %s\n"
                    "auth_param basic realm updater-test\n"
                    "acl authed proxy_auth REQUIRED\n"
                    "http_access allow authed\nhttp_access deny all\n" % passwd)
        conf = os.path.join(folder, "squid.conf")
        with open(conf, "w") as out:
            out.write("""http_port 127.0.0.1:%(port)d
pid_filename none
cache_log %(logs)s/cache.log
access_log stdio:%(logs)s/access.log
cache_store_log none
coredump_dir %(logs)s
hosts_file %(hosts)s
dns_nameservers 127.0.0.1
pinger_enable off
cache deny all
shutdown_lifetime 0 seconds
%(auth)s""" % {"port": port, "logs": logs, "hosts": hosts, "auth": auth})
        super().__init__(["squid", "-N", "-f", conf], port, os.path.join(folder, "output.log"))

    def url(self):
        return "http://127.0.0.1:%d" % self.port

    def host_port(self):
        return "127.0.0.1:%d" % self.port

    def lines(self):
        try:
            with open(self.access_log) as log:
                return log.read().splitlines()
        except OSError:
            return []


class Varnish(Server):
    """A caching reverse proxy on its own port in front of `backend_port`, with `vcl` (the
    VCL's body after the backend) and the memory store, its work folder in `folder`."""

    def __init__(self, folder, backend_port, vcl_body, memory="256m"):
        self.folder = open_folder(folder)
        port = free_port()
        vcl = os.path.join(folder, "cache.vcl")
        with open(vcl, "w") as out:
            out.write('vcl 4.1;\nbackend origin { .host = "127.0.0.1"; .port = "%d"; }\n%s\n'
                      % (backend_port, vcl_body))
        self.workdir = open_folder(os.path.join(folder, "varnish"), 0o755)
        super().__init__(["varnishd", "-F", "-f", vcl, "-a", "127.0.0.1:%d" % port,
                          "-n", self.workdir, "-s", "malloc,%s" % memory, "-T", "none",
                          "-p", "default_ttl=3600"],
                         port, os.path.join(folder, "varnish-output.log"))

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def counters(self):
        """Varnish's own counters: MAIN.s_resp_bodybytes (body bytes served), MAIN.backend_req,
        MAIN.cache_hit, MAIN.cache_miss, ... as numbers."""
        text = subprocess.run(["varnishstat", "-n", self.workdir, "-1"], capture_output=True,
                              text=True, check=True).stdout
        values = {}
        for line in text.splitlines():
            parts = line.split()
            if len(parts) >= 2 and parts[1].isdigit():
                values[parts[0]] = int(parts[1])
        return values


class SilentServer:
    """Accepts connections and never answers: a proxy, server or report URL that hangs."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.held = []
        self.stopped = False
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while not self.stopped:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.held.append(connection)

    def stop(self):
        self.stopped = True
        self.listener.close()
        for connection in self.held:
            connection.close()
