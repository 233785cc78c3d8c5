"""The harness checks itself with a bare WebKitGTK window: the product origin
loads over the test CA inside the namespaces, a certificate from another CA is
refused, real clicks and keys reach the page, the default handler and the file
manager record what they are asked, and closing the window ends the program."""

import os
import queue
import socket
import sys
import threading
import time
import unittest
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import velmor_e2e  # noqa: E402

BLUE = (0x1E, 0x6F, 0xD9)
PAGE = """<!doctype html>
<html><head><title>Harness page</title><script src="/__harness.js"></script>
<style>html, body { margin: 0; height: 100%; background: #1e6fd9; }
#b { position: absolute; left: 200px; top: 150px; width: 200px; height: 80px; }
#t { position: absolute; left: 200px; top: 300px; width: 200px; }</style></head>
<body><button id="b">Press</button><input id="t">
<script>
__report('page', { protocol: location.protocol, host: location.host, ua: navigator.userAgent });
requestAnimationFrame(function () { requestAnimationFrame(function () { __report('painted', performance.now()); }); });
var b = document.getElementById('b'), t = document.getElementById('t');
__report('button', __center(b));
__report('input', __center(t));
b.addEventListener('click', function (e) {
  __report('clicked', { trusted: e.isTrusted, ctrl: e.ctrlKey, shift: e.shiftKey, button: e.button });
});
t.addEventListener('keydown', function (e) { __report('key', { key: e.key, trusted: e.isTrusted }); });
</script></body></html>
"""


class Bare:
    def __init__(self, session, url, title):
        self.session = session
        self.program = session.launch([velmor_e2e.program("VELMOR_E2E_BARE_WEBKIT"), url, title], name="bare")
        self.window = session.display.wait_window(pid=self.program.pid, name=f"^{title}$")

    def close(self):
        self.session.display.close_window(self.window)
        return self.program.wait(15)


class WithoutWindowManager(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.s = velmor_e2e.Session("selftest", pages={"/": PAGE}, notifications=True).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.s.__exit__(None, None, None)

    def setUp(self):
        self.s.web.clear()

    def test_product_origin_loads_over_the_test_ca(self):
        bare = Bare(self.s, self.s.url("/"), "Harness page")
        page = self.s.web.wait_result("page")
        self.assertEqual(page["protocol"], "https:")
        self.assertEqual(page["host"], velmor_e2e.PRODUCT_HOST)
        self.s.web.wait_result("painted")
        seen = self.s.web.requests_for("/", velmor_e2e.PRODUCT_HOST)
        self.assertEqual(len(seen), 1)
        self.assertIn("AppleWebKit", seen[0].user_agent)
        self.assertEqual(seen[0].user_agent, page["ua"])
        self.assertEqual(seen[0].sni, velmor_e2e.PRODUCT_HOST)
        self.s.screenshot("product-origin")
        geometry = self.s.display.geometry(bare.window)
        self.s.display.wait_pixel(geometry.x + geometry.width // 2, geometry.y + geometry.height // 2, BLUE)
        self.assertEqual(bare.close(), 0)

    def test_certificate_of_another_ca_is_refused(self):
        bare = Bare(self.s, self.s.url("/", "untrusted.test", port=8444), "Untrusted page")
        failure = self.s.web.wait_until(lambda: [f for f in self.s.web.tls_failures if f[1] == 8444], 20,
                                        "a refused handshake")[0]
        self.s.screenshot("untrusted-origin")
        self.assertEqual(self.s.web.requests_for(host="untrusted.test"), [], failure)
        self.assertEqual(bare.close(), 0)

    def test_libcurl_trusts_the_test_ca_and_the_host_names(self):
        cases = [
            (self.s.url("/"), 0, "200"),
            (self.s.url("/", f"a.{velmor_e2e.PRODUCT_HOST}", port=8443), 0, "200"),
            (self.s.url("/", f"b.a.{velmor_e2e.PRODUCT_HOST}"), 0, "200"),
            (self.s.url("/", "other.test"), 0, "200"),
            (self.s.url("/", scheme="http"), 0, "200"),
            (self.s.url("/missing"), 0, "404"),
            (self.s.url("/", "untrusted.test", port=8444), 60, "000"),
        ]
        for url, code, status in cases:
            with self.subTest(url=url):
                out = self.s.run(["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", url])
                self.assertEqual((out.returncode, out.stdout), (code, status), out.stderr)

    def test_results_by_get_and_post(self):
        self.s.run(["curl", "-sS", self.s.url("/__result?name=g&value=%7B%22a%22%3A1%7D")], check=True)
        self.s.run(["curl", "-sS", "--data-binary", '{"name": "p", "value": [1, "two"]}', self.s.url("/__result")],
                   check=True)
        self.s.run(["curl", "-sS", self.s.url("/__result?name=t&value=plain")], check=True)
        self.assertEqual(self.s.web.wait_result("g"), {"a": 1})
        self.assertEqual(self.s.web.wait_result("p"), [1, "two"])
        self.assertEqual(self.s.web.wait_result("t"), "plain")

    def test_cut_held_and_dropped_answers(self):
        def fetch(path):
            """The whole reply to a GET over plain http, as bytes arrive: a socket and
            a queue that collects them until the server closes."""
            connection = socket.create_connection(("127.0.0.1", 80), timeout=30)
            connection.sendall(f"GET {path} HTTP/1.1\r\nHost: {velmor_e2e.PRODUCT_HOST}\r\n\r\n".encode())
            received = queue.Queue()

            def read():
                with connection:
                    while chunk := connection.recv(65536):
                        received.put(chunk)
                received.put(None)
            threading.Thread(target=read, daemon=True).start()
            return received

        def gather(received, until=None):
            data = b""
            while until is None or len(data) < until:
                chunk = received.get(timeout=20)
                if chunk is None:
                    return data, True
                data += chunk
            return data, False

        body = bytes(range(256)) * 40
        gate = threading.Event()
        self.s.web.add("/cut", velmor_e2e.Response(body, content_type="application/octet-stream", cut_at=7000))
        self.s.web.add("/held", velmor_e2e.Response(body, content_type="application/octet-stream", cut_at=7000,
                                                     chunks=2, gate=gate))
        self.s.web.add("/dropped", velmor_e2e.Response(body, drop=True))

        reply, closed = gather(fetch("/cut"))
        head, _, got = reply.partition(b"\r\n\r\n")
        self.assertTrue(closed)
        self.assertIn(f"Content-Length: {len(body)}".encode(), head)
        self.assertEqual(got, body[:7000])

        received = fetch("/held")
        reply, closed = gather(received, until=len(head) + 4 + 3500)
        self.assertFalse(closed)
        self.assertEqual(reply.partition(b"\r\n\r\n")[2], body[:3500])
        # Nothing more until the gate opens, then the rest and the close.
        with self.assertRaises(queue.Empty):
            received.get(timeout=0.5)
        gate.set()
        rest, closed = gather(received)
        self.assertTrue(closed)
        self.assertEqual(reply.partition(b"\r\n\r\n")[2] + rest, body[:7000])

        self.assertEqual(gather(fetch("/dropped")), (b"", True))
        self.assertEqual(len(self.s.web.requests_for("/dropped")), 1)

    def test_default_handler_records_each_kind(self):
        folder = self.s.profile.downloads
        # A local folder reaches the handler as a plain path (its Exec takes %u).
        cases = [(a, a) for a in ("https://other.test/path?q=1#f", "http://evil.example/",
                                  "mailto:someone@example.com", "tel:+15551234")]
        cases.append((folder.as_uri(), str(folder)))
        for address, received in cases:
            with self.subTest(address=address):
                before = len(self.s.handler.calls())
                out = self.s.run(["gio", "open", address])
                self.assertEqual(out.returncode, 0, out.stderr)
                self.assertEqual(self.s.handler.wait_call(after=before), [received])

    def test_file_manager_records_show_items(self):
        uri = (self.s.profile.downloads / "file name.txt").as_uri()
        before = len(self.s.file_manager.calls())
        out = self.s.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1",
                          "--object-path", "/org/freedesktop/FileManager1",
                          "--method", "org.freedesktop.FileManager1.ShowItems", f"['{uri}']", "startup"])
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(self.s.file_manager.wait_call(after=before),
                         {"method": "ShowItems", "uris": [uri], "startup_id": "startup"})

    def test_notification_service_records_notify(self):
        before = len(self.s.notifications.shown())
        out = self.s.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications",
                          "--object-path", "/org/freedesktop/Notifications",
                          "--method", "org.freedesktop.Notifications.Notify",
                          "app", "0", "", "A summary", "a \"quoted\" body", "[]", "{}", "5000"])
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertRegex(out.stdout, r"^\(uint32 [1-9]\d*,\)")
        self.assertEqual(self.s.notifications.wait_shown(after=before),
                         {"method": "Notify", "app_name": "app", "summary": "A summary", "body": 'a "quoted" body'})


class WithWindowManager(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.s = velmor_e2e.Session("selftest-wm", pages={"/": PAGE}, wm=True, file_manager="fail").__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.s.__exit__(None, None, None)

    def test_real_clicks_keys_and_close(self):
        bare = Bare(self.s, self.s.url("/"), "Harness page")
        button = self.s.web.wait_result("button")
        self.s.web.wait_result("painted")
        left, right, top, bottom = self.s.display.frame_extents(bare.window)
        self.assertGreater(top, 0, "openbox puts a title bar on the window")
        before = self.s.display.geometry(bare.window)
        self.s.display.maximize(bare.window)
        self.s.display.wait(lambda: "_NET_WM_STATE_MAXIMIZED_VERT" in self.s.display.wm_state(bare.window), 10,
                             "the maximized state")
        self.s.display.wait(lambda: self.s.display.geometry(bare.window).width > before.width, 10, "a wider window")
        self.s.display.maximize(bare.window, False)
        self.s.display.wait(lambda: self.s.display.geometry(bare.window).width == before.width, 10,
                             "the earlier width")
        button = self.s.web.wait_result("button")
        for modifiers, expected in [((), (False, False)), (("ctrl",), (True, False)), (("shift",), (False, True))]:
            with self.subTest(modifiers=modifiers):
                count = len(self.s.web.results_named("clicked"))
                self.s.display.click_css(bare.window, button, modifiers=modifiers)
                clicked = self.s.web.wait_result("clicked", after=count)
                self.assertEqual((clicked["trusted"], clicked["ctrl"], clicked["shift"], clicked["button"]),
                                 (True, *expected, 0))
        self.s.display.click_css(bare.window, self.s.web.wait_result("input"))
        self.s.display.key("x", wid=bare.window)
        self.assertEqual(self.s.web.wait_result("key"), {"key": "x", "trusted": True})
        self.s.screenshot("window-manager")
        self.assertEqual(bare.close(), 0)

    def test_failing_file_manager_answers_with_an_error(self):
        out = self.s.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1",
                          "--object-path", "/org/freedesktop/FileManager1",
                          "--method", "org.freedesktop.FileManager1.ShowItems", "['file:///x']", ""])
        self.assertNotEqual(out.returncode, 0)
        self.assertIn("refused by the test", out.stderr)
        self.assertEqual(self.s.file_manager.calls()[-1]["uris"], ["file:///x"])


class Teardown(unittest.TestCase):
    def test_leaving_a_session_stops_everything_it_started(self):
        def others():
            return sorted(int(p) for p in os.listdir("/proc")
                          if p.isdigit() and int(p) not in (1, os.getpid()))
        self.assertEqual(others(), [], "nothing else runs in the namespace before the session")
        with velmor_e2e.Session("selftest-teardown", pages={"/": PAGE}, wm=True) as s:
            Bare(s, s.url("/"), "Harness page")
            stubborn = s.launch(["sh", "-c", "trap '' TERM; sleep 600"], name="stubborn")
            s.web.wait_result("painted")
            self.assertGreater(len(others()), 5)
            trust = Path("/etc/ssl/certs/velmor-test-ca.pem")
            self.assertTrue(trust.exists())
        self.assertFalse(stubborn.running())
        deadline = time.monotonic() + 5
        while others() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(others(), [])
        self.assertFalse(trust.exists(), "the system CA store is back after the session")
        self.assertNotIn(velmor_e2e.PRODUCT_HOST, Path("/etc/hosts").read_text())


if __name__ == "__main__":
    velmor_e2e.main()
