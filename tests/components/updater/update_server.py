#!/usr/bin/env python3
"""Small update server for the updater tests.

Serves files from --root over HTTPS (or plain HTTP with --plain) on 127.0.0.1,
prints its port on the first line of stdout, logs each request as one JSON line
to --log, and exits by itself after --lifetime seconds.

Routes:
  /files/NAME              the file, with Content-Length
  /status/CODE             that status with a short body
  /redirect/N/REST         N redirects in a row, then /REST
  /goto?to=URL             one redirect to URL, whatever its scheme and server
  /cut/NAME                announces the full length, sends half, closes
  /headonly/CODE/NAME      that status announcing the file's length, then closes before the body
  /nolength/NAME           no Content-Length, the body ends when the connection closes
  /pluslength/NAME         Content-Length written as "+N"
  /stall                   headers, then nothing until the client gives up
  anything else            404
With --proxy every request, whatever its target, answers /files/ROUTE-NAME.
"""
import argparse
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--plain", action="store_true")
    parser.add_argument("--proxy-file")
    parser.add_argument("--lifetime", type=float, default=120.0)
    args = parser.parse_args()
    log_lock = threading.Lock()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *_):
            pass

        def record(self):
            alpn = None
            if hasattr(self.connection, "selected_alpn_protocol"):
                alpn = self.connection.selected_alpn_protocol()
            entry = {"path": self.path, "alpn": alpn, "version": self.request_version,
                     "headers": [[k, v] for k, v in self.headers.items()]}
            with log_lock, open(args.log, "a") as out:
                out.write(json.dumps(entry) + "\n")

        def send_body(self, status, body, length=None, ctype="application/octet-stream"):
            self.send_response(status)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)) if length is None else length)
            self.end_headers()
            self.wfile.write(body)

        def read_file(self, name):
            path = os.path.join(args.root, os.path.basename(name))
            if not os.path.isfile(path):
                return None
            with open(path, "rb") as f:
                return f.read()

        def do_GET(self):
            self.record()
            if args.proxy_file:
                data = self.read_file(args.proxy_file) or b""
                self.send_body(200, data, ctype="application/json")
                return
            parts = self.path.split("?")[0].lstrip("/").split("/")
            route = parts[0]
            if route == "files" and len(parts) == 2:
                data = self.read_file(parts[1])
                if data is None:
                    self.send_body(404, b"missing")
                else:
                    self.send_body(200, data)
            elif route == "status" and len(parts) == 2:
                code = int(parts[1])
                if code in (204, 304):
                    self.send_response(code)
                    self.end_headers()
                else:
                    self.send_body(code, b"<html>status page</html>", ctype="text/html")
            elif route == "redirect" and len(parts) >= 3:
                left = int(parts[1])
                rest = "/".join(parts[2:])
                target = "/redirect/%d/%s" % (left - 1, rest) if left > 1 else "/" + rest
                self.send_response(302)
                self.send_header("Location", target)
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif route == "goto" and len(parts) == 1:
                query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
                self.send_response(302)
                self.send_header("Location", query["to"][0])
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif route == "cut" and len(parts) == 2:
                data = self.read_file(parts[1]) or b""
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data[: len(data) // 2])
                self.wfile.flush()
                self.close_connection = True
            elif route == "headonly" and len(parts) == 3:
                data = self.read_file(parts[2]) or b"x"
                self.send_response(int(parts[1]))
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.flush()
                self.close_connection = True
            elif route == "nolength" and len(parts) == 2:
                data = self.read_file(parts[1]) or b""
                self.send_response(200)
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(data)
                self.wfile.flush()
                # A body that ends with the connection ends with TLS's
                # close_notify: a bare close would be a cut, not an end. Sent
                # without waiting for the client's own.
                if isinstance(self.connection, ssl.SSLSocket):
                    self.connection.setblocking(False)
                    try:
                        self.connection.unwrap()
                    except (OSError, ssl.SSLError):
                        pass
                self.close_connection = True
            elif route == "pluslength" and len(parts) == 2:
                data = self.read_file(parts[1]) or b""
                self.send_body(200, data, length="+%d" % len(data))
            elif route == "stall":
                self.send_response(200)
                self.send_header("Content-Length", "100")
                self.end_headers()
                self.wfile.flush()
                time.sleep(min(args.lifetime, 30))
                self.close_connection = True
            else:
                self.send_body(404, b"not here")

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if not args.plain:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        context.set_alpn_protocols(["h2", "http/1.1"])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    timer = threading.Timer(args.lifetime, lambda: os._exit(0))
    timer.daemon = True
    timer.start()
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
