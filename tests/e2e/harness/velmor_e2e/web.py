"""Local web servers for end-to-end tests: one router, one request log and one
result store behind any number of http/https listeners on 127.0.0.1.

Pages report what they observe with POST /__result (JSON {"name", "value"})
or GET /__result?name=..&value=..; /__harness.js defines `__report(name, value)`
and `__center(element)` for them.
"""

import json
import mimetypes
import socket
import socketserver
import ssl
import threading
import time
import urllib.parse
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler
from pathlib import Path

HARNESS_JS = r"""
(function () {
  if (window.__report) return;
  window.__report = function (name, value) {
    var body = JSON.stringify({ name: String(name), value: value === undefined ? null : value });
    try {
      return fetch('/__result', { method: 'POST', body: body, keepalive: true,
                                  headers: { 'Content-Type': 'text/plain' } }).catch(function () {});
    } catch (e) {
      if (navigator.sendBeacon) navigator.sendBeacon('/__result', body);
    }
  };
  // The centre of an element in CSS pixels of the viewport, plus the scale, so
  // a test can click it: window client origin + (x, y) * dpr.
  window.__center = function (el) {
    var r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2, width: r.width, height: r.height,
             dpr: window.devicePixelRatio || 1 };
  };
})();
"""


@dataclass
class Request:
    method: str
    scheme: str
    port: int
    host: str
    path: str
    headers: list
    body: bytes
    sni: str | None
    time: float = field(default_factory=time.time)

    def header(self, name, default=None):
        name = name.lower()
        for key, value in self.headers:
            if key.lower() == name:
                return value
        return default

    @property
    def user_agent(self):
        return self.header("User-Agent")

    @property
    def route(self):
        return urllib.parse.urlsplit(self.path).path

    @property
    def query(self):
        return urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)

    @property
    def url(self):
        default = 443 if self.scheme == "https" else 80
        port = "" if self.port == default else f":{self.port}"
        return f"{self.scheme}://{self.host}{port}{self.path}"


@dataclass
class Response:
    """What a route answers. `cut_at` sends only that many body bytes (the
    headers still announce the whole body, and no close: a client may take a
    short body that a close was announced for as whole) and drops the
    connection; `delay`
    waits before answering; `chunks` streams the body (or its first `cut_at`
    bytes) in pieces with `chunk_delay`; `gate`, a threading.Event, holds the
    last piece back until it is set (at most 60 s); `drop` closes the
    connection without answering at all."""
    body: bytes | str = b""
    status: int = 200
    headers: dict | list | None = None
    content_type: str | None = None
    cut_at: int | None = None
    delay: float = 0.0
    reason: str | None = None
    chunk_delay: float = 0.0
    chunks: int = 1
    gate: threading.Event | None = None
    drop: bool = False

    def body_bytes(self):
        return self.body.encode() if isinstance(self.body, str) else bytes(self.body)


@dataclass
class Result:
    name: str
    value: object
    request: Request


def _content_type_for(path, body):
    guess = mimetypes.guess_type(path)[0]
    if guess:
        return guess + ("; charset=utf-8" if guess.startswith("text/") or guess.endswith("javascript") else "")
    return "text/html; charset=utf-8" if isinstance(body, str) else "application/octet-stream"


class _Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # Refused handshakes and dropped connections are what some tests are
        # about; they are recorded (tls_failures), not printed.
        pass

    def __init__(self, web, scheme, address, context):
        self.web = web
        self.scheme = scheme
        self.context = context
        super().__init__(address, _Handler)


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "velmor-e2e"
    sys_version = ""

    def setup(self):
        self.sni = None
        self.request.settimeout(30)
        if self.server.context is not None:
            try:
                self.request = self.server.context.wrap_socket(self.request, server_side=True)
            except (ssl.SSLError, OSError) as error:
                self.server.web._tls_failure(self.server.scheme, self.server.server_address[1], error)
                self.request.close()
                raise
            self.sni = getattr(self.request, "velmor_sni", None)
        super().setup()

    def finish(self):
        try:
            super().finish()
        finally:
            if isinstance(self.request, ssl.SSLSocket):
                self.request.close()

    def handle(self):
        try:
            super().handle()
        except (ConnectionError, ssl.SSLError, TimeoutError, socket.timeout):
            pass

    def log_message(self, fmt, *args):
        pass

    def _serve(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        host = self.headers.get("Host") or ""
        if ":" in host and not host.endswith("]"):
            host = host.rsplit(":", 1)[0]
        request = Request(self.command, self.server.scheme, self.server.server_address[1], host.lower(),
                          self.path, list(self.headers.items()), body, self.sni)
        response = self.server.web._answer(request)
        self._send(response)

    do_GET = do_POST = do_PUT = do_HEAD = do_DELETE = do_OPTIONS = do_PATCH = _serve

    def _send(self, response):
        if response.delay:
            time.sleep(response.delay)
        if response.drop:
            self.close_connection = True
            try:
                self.request.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        body = response.body_bytes()
        self.send_response(response.status, response.reason)
        headers = response.headers.items() if isinstance(response.headers, dict) else (response.headers or [])
        names = set()
        for key, value in headers:
            names.add(key.lower())
            self.send_header(key, value)
        if "content-type" not in names and response.content_type:
            self.send_header("Content-Type", response.content_type)
        if "content-length" not in names:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command == "HEAD":
            return
        sent = body if response.cut_at is None else body[: response.cut_at]
        step = max(1, -(-len(sent) // max(1, response.chunks)))
        for at in range(0, len(sent), step):
            if at and response.gate is not None and at + step >= len(sent):
                response.gate.wait(60)
            self.wfile.write(sent[at: at + step])
            self.wfile.flush()
            if response.chunk_delay and at + step < len(sent):
                time.sleep(response.chunk_delay)
        if response.cut_at is not None:
            self.close_connection = True
            try:
                self.request.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class Web:
    """Routes: `add(path, content, host=None)` where content is text (an HTML page
    unless the path's extension says otherwise), bytes, a Response, or a callable
    taking the Request and returning one of those. A path ending in "*" matches
    every path with that prefix. host=None serves every host name."""

    def __init__(self, cert=None, key=None):
        self.cert, self.key = cert, key
        self._routes = {}
        self._lock = threading.Condition()
        self.requests = []
        self.results = []
        self.tls_failures = []
        self._servers = []

    # --- listeners -------------------------------------------------------
    def listen(self, scheme, port, cert=None, key=None, address="127.0.0.1"):
        context = None
        if scheme == "https":
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(str(cert or self.cert), str(key or self.key))
            context.set_alpn_protocols(["http/1.1"])

            def remember_sni(sslobj, server_name, _context):
                sslobj.velmor_sni = server_name
            context.sni_callback = remember_sni
        server = _Server(self, scheme, (address, port), context)
        thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1},
                                  name=f"web-{scheme}-{port}", daemon=True)
        thread.start()
        self._servers.append((server, thread))
        return server.server_address[1]

    def close(self):
        for server, thread in self._servers:
            server.shutdown()
            server.server_close()
            thread.join(timeout=5)
        self._servers.clear()

    # --- content ---------------------------------------------------------
    def add(self, path, content, host=None, content_type=None, status=200, headers=None):
        if not callable(content) and not isinstance(content, Response):
            body = content
            content = Response(body, status, headers, content_type or _content_type_for(path, body))
        with self._lock:
            self._routes[(host.lower() if host else None, path)] = content

    def add_folder(self, prefix, folder, host=None):
        folder = Path(folder)

        def serve(request):
            relative = urllib.parse.unquote(request.route[len(prefix):]).lstrip("/") or "index.html"
            target = (folder / relative).resolve()
            if folder.resolve() not in target.parents or not target.is_file():
                return Response("not found", 404, content_type="text/plain")
            return Response(target.read_bytes(), content_type=_content_type_for(str(target), b""))
        self.add(prefix.rstrip("/") + "/*", serve, host)

    def remove(self, path, host=None):
        with self._lock:
            self._routes.pop((host.lower() if host else None, path), None)

    def _lookup(self, host, path):
        with self._lock:
            for key in ((host, path), (None, path)):
                if key in self._routes:
                    return self._routes[key]
            best = None
            for (route_host, route), content in self._routes.items():
                if route.endswith("*") and path.startswith(route[:-1]) and route_host in (None, host):
                    if best is None or len(route) > len(best[0]) or (len(route) == len(best[0]) and route_host):
                        best = (route, content)
            return best[1] if best else None

    def _answer(self, request):
        with self._lock:
            self.requests.append(request)
            self._lock.notify_all()
        cors = {"Access-Control-Allow-Origin": "*", "Access-Control-Allow-Headers": "*",
                "Access-Control-Allow-Methods": "GET, POST, OPTIONS", "Cache-Control": "no-store"}
        if request.route == "/__result":
            if request.method == "OPTIONS":
                return Response(b"", 204, cors)
            self._record_result(request)
            return Response(b"", 204, cors)
        if request.route == "/__harness.js":
            return Response(HARNESS_JS, 200, {"Cache-Control": "no-store"}, "text/javascript; charset=utf-8")
        content = self._lookup(request.host, request.route)
        if content is None:
            return Response("not found", 404, {"Cache-Control": "no-store"}, "text/plain; charset=utf-8")
        if callable(content):
            content = content(request)
            if not isinstance(content, Response):
                content = Response(content, content_type=_content_type_for(request.route, content))
        return content

    def _record_result(self, request):
        name, value = None, None
        if request.method == "POST":
            try:
                data = json.loads(request.body.decode("utf-8"))
                name, value = data.get("name"), data.get("value")
            except (ValueError, AttributeError):
                name, value = "__malformed", request.body.decode("utf-8", "replace")
        else:
            query = request.query
            name = query.get("name", [None])[0]
            raw = query.get("value", [None])[0]
            try:
                value = json.loads(raw) if raw is not None else None
            except ValueError:
                value = raw
        with self._lock:
            self.results.append(Result(str(name), value, request))
            self._lock.notify_all()

    def _tls_failure(self, scheme, port, error):
        with self._lock:
            self.tls_failures.append((scheme, port, str(error)))
            self._lock.notify_all()

    # --- observations ----------------------------------------------------
    def wait_until(self, predicate, timeout=20, what="condition"):
        """Waits until predicate() (called under the store's lock) is truthy; returns its value."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                value = predicate()
                if value:
                    return value
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"timed out after {timeout} s waiting for {what}")
                self._lock.wait(min(left, 0.25))

    def wait_result(self, name, timeout=20, after=0):
        """The value of the first result called `name` (the `after`-th and later ones
        are skipped over when after > 0)."""
        def found():
            matches = [r for r in self.results if r.name == name]
            return matches[after:after + 1]
        return self.wait_until(found, timeout, f"result {name!r}")[0].value

    def results_named(self, name):
        with self._lock:
            return [r.value for r in self.results if r.name == name]

    def wait_request(self, route=None, host=None, timeout=20, predicate=None):
        def found():
            for r in self.requests:
                if (route is None or r.route == route) and (host is None or r.host == host) and \
                        (predicate is None or predicate(r)):
                    return [r]
            return None
        return self.wait_until(found, timeout, f"request {host or ''}{route or ''}")[0]

    def requests_for(self, route=None, host=None):
        with self._lock:
            return [r for r in self.requests if (route is None or r.route == route) and (host is None or r.host == host)]

    def clear(self):
        with self._lock:
            self.requests.clear()
            self.results.clear()
            self.tls_failures.clear()
