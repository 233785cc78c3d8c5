"""The framework's GTK engine in a real window: settings, the order of the
document-start scripts, the page bridge judged by the calling frame's own
origin, top-level navigations, and the exit when the window closes."""

import json
import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import velmor_e2e  # noqa: E402

HOST = velmor_e2e.PRODUCT_HOST
UA = "Mozilla/5.0 (Windows) AppleWebKit/537.36 VelmorDesktop/1.1.2"

CALLER = """<!doctype html><html><head><script src="/__harness.js"></script></head><body>
<script>
__report('order' + location.pathname, { order: window.__velmorOrder || [], bridge: typeof window.__VELMOR__,
                                        os: window.__VELMOR__ && window.__VELMOR__.os });
if (window.__velmorEarly) window.__velmorEarly.then(function (v) { __report('early' + location.pathname, v); });
function settle(name, promise) {
  promise.then(function (v) { __report(name, { ok: true, value: v }); },
               function (e) { __report(name, { ok: false, value: e }); });
}
if (window.__VELMOR__) {
  settle('open:' + location.protocol + location.port + location.pathname,
         window.__VELMOR__.invoke('plugin:opener|open_url', { url: 'https://other.test/' }));
  settle('bytes' + location.pathname, window.__VELMOR__.invoke('save_download', new Uint8Array([1, 2, 3])));
  settle('unknown' + location.pathname, window.__VELMOR__.invoke('plugin:opener|nothing'));
}
</script>
FRAME
</body></html>"""


def page(frame=""):
    return CALLER.replace("FRAME", frame)


# A call its handler takes and never answers, with its request to the endpoint
# let alone or cut off (window.stop()), so that the message channel carries it.
UNANSWERED = """<!doctype html><html><head><script src="/__harness.js"></script></head><body><script>
window.__VELMOR__.invoke('save_download', { unanswered: true }).then(function (v) {
  __report(NAME, { ok: true, value: v });
}, function (e) {
  __report(NAME, { ok: false, value: e });
  if (NEXT) setTimeout(function () { location.href = NEXT; }, 300);
});
if (STOP) window.stop();
</script></body></html>"""


# Argument objects the bridge sends as JSON text: long strings with and without
# characters JSON escapes, and members JSON.stringify writes its own way.
MEMBERS = """<!doctype html><html><head><script src="/__harness.js"></script></head><body><script>
var long = 'Ab0+/='.repeat(12000);
var cases = [
  { url: 'plain', data: long },
  { url: 'quote', data: long + '"' + long },
  { url: 'backslash', data: '\\\\' + long },
  { url: 'control', data: long + '\\u0001\\n' },
  { url: 'short', data: 'x', n: 1.5, t: true, z: null },
  { url: 'skipped', data: long, gone: undefined, fn: function () {}, when: new Date(0),
    own: { toJSON: function (key) { return 'key ' + key; } }, list: [long, undefined] },
  JSON.parse('{"url":"proto","__proto__":"' + long + '","2":"two","1":"one"}')
];
cases.forEach(function (args) {
  window.__VELMOR__.invoke('plugin:opener|open_url', args).then(function () { __report('member', args.url); });
});
</script></body></html>"""


class Engine(unittest.TestCase):
    def launch(self, s, url):
        app = s.launch([velmor_e2e.program("VELMOR_FRAMEWORK_APP"), url], name="framework-app")
        wid = s.display.wait_window(name="^Velmor AI$", pid=app.pid)
        return app, wid

    def test_window_scripts_bridge_and_exit(self):
        frame = '<iframe src="https://other.test/frame"></iframe>'
        pages = {"/": page(frame), "/frame": page(), "/blocked": page()}
        with velmor_e2e.Session("framework-engine", pages=pages, wm=True) as s:
            app, wid = self.launch(s, s.url("/"))
            self.assertEqual(s.display.window_name(wid), "Velmor AI")

            # Bridge first, then the component's script, then the window's two.
            order = s.web.wait_result("order/")
            self.assertEqual(order["order"], ["opener", "window-1", "window-2"])
            self.assertEqual(order["bridge"], "object")
            self.assertEqual(order["os"], "linux")

            self.assertEqual(s.web.wait_result("open:https:/"), {"ok": True, "value": "opened"})
            self.assertEqual(s.web.wait_result("early/"), "opened")
            self.assertEqual(s.web.wait_result("bytes/"), {"ok": False, "value": "not saved"})
            # Ungranted commands are refused before routing.
            self.assertEqual(s.web.wait_result("unknown/"),
                             {"ok": False, "value": "Command plugin:opener|nothing not allowed by ACL"})
            # The cross-origin frame is judged by its own origin, and frames get
            # no main-frame scripts.
            self.assertEqual(s.web.wait_result("open:https:/frame"),
                             {"ok": False, "value": "Command plugin:opener|open_url not allowed by ACL"})
            self.assertEqual(s.web.wait_result("order/frame")["order"], [])

            geometry = s.display.geometry(wid)
            self.assertEqual((geometry.width, geometry.height), (1280, 840))
            screen_w, screen_h = s.display.screen_size()
            left, right, top, bottom = s.display.frame_extents(wid)
            outer_x, outer_y = geometry.x - left, geometry.y - top
            outer_w, outer_h = geometry.width + left + right, geometry.height + top + bottom
            # GTK centres what it knows of; the window manager's frame may then
            # shift the window by up to half its size.
            self.assertLessEqual(abs(outer_x - (screen_w - outer_w) // 2), (left + right) // 2 + 2)
            self.assertLessEqual(abs(outer_y - (screen_h - outer_h) // 2), (top + bottom) // 2 + 2)
            hints = s.display._run(["xprop", "-id", str(wid), "WM_NORMAL_HINTS"], check=False)
            self.assertIn("minimum size: 900 by 600", hints)

            for request in s.web.requests:
                if request.route != "/__result":
                    self.assertEqual(request.user_agent, UA, request.route)
            s.screenshot("framework-window")

            out = app.stdout()
            self.assertIn(f"navigation https://{HOST}/", out)
            self.assertIn(f"call plugin:opener|open_url {{\"url\":\"https://other.test/\"}} from https://{HOST}/", out)
            self.assertIn("call save_download 3 bytes", out)
            self.assertNotIn("navigation https://other.test/frame", out)

            s.display.close_window(wid)
            self.assertEqual(app.wait(20), 0)

    def test_argument_objects_arrive_as_their_json_text(self):
        long = "Ab0+/=" * 12000
        expected = {
            "plain": {"url": "plain", "data": long},
            "quote": {"url": "quote", "data": long + '"' + long},
            "backslash": {"url": "backslash", "data": "\\" + long},
            "control": {"url": "control", "data": long + "\u0001\n"},
            "short": {"url": "short", "data": "x", "n": 1.5, "t": True, "z": None},
            "skipped": {"url": "skipped", "data": long, "when": "1970-01-01T00:00:00.000Z", "own": "key own",
                        "list": [long, None]},
            "proto": {"1": "one", "2": "two", "url": "proto", "__proto__": long},
        }
        with velmor_e2e.Session("framework-members", pages={"/": MEMBERS}, wm=False) as s:
            app, wid = self.launch(s, s.url("/"))
            s.web.wait_until(lambda: len(s.web.results_named("member")) >= len(expected), 20, "every call answered")
            seen = {}
            for line in app.stdout().splitlines():
                prefix, _, rest = line.partition("call plugin:opener|open_url ")
                if rest and " from " in rest:
                    args = json.loads(rest.rpartition(" from ")[0])
                    seen[args.get("url")] = args
            for name, args in expected.items():
                with self.subTest(name):
                    self.assertEqual(seen.get(name), args)
            s.display.close_window(wid)
            self.assertEqual(app.wait(20), 0)

    def test_a_call_nobody_answers_is_refused_as_closed(self):
        pages = {
            "/": UNANSWERED.replace("NAME", "'sent'").replace("NEXT", "'/stopped'").replace("STOP", "false"),
            "/stopped": UNANSWERED.replace("NAME", "'stopped'").replace("NEXT", "''").replace("STOP", "true"),
        }
        with velmor_e2e.Session("framework-unanswered", pages=pages, wm=False) as s:
            app, wid = self.launch(s, s.url("/"))
            for name in ("sent", "stopped"):
                self.assertEqual(s.web.wait_result(name), {"ok": False, "value": "the window is closed"}, name)
            self.assertIn("call save_download left unanswered", app.stdout())
            s.display.close_window(wid)
            self.assertEqual(app.wait(20), 0)

    def test_window_geometry_in_physical_pixels(self):
        with velmor_e2e.Session("framework-geometry", pages={"/": page()}, wm=True) as s:
            app, wid = self.launch(s, s.url("/"))
            s.web.wait_result("order/")
            self.assertIn("monitor 0,0 1920x1080 scale 1", app.stdout())
            # While it is built, the window already reports its centred place:
            # the whole window's, the window manager's frame included.
            left, right, top, bottom = s.display.frame_extents(wid)
            self.assertGreater(top, 0, "openbox puts a title bar on the window")
            x, y = (1920 - (1280 + left + right)) // 2, (1080 - (840 + top + bottom)) // 2
            self.assertIn(f"created at {x},{y} 1280x840", app.stdout())
            s.display.xdotool("windowsize", wid, 1000, 700)
            s.web.wait_until(lambda: "resized 1000x700" in app.stdout(), 10, "the resize report")
            s.display.xdotool("windowmove", wid, 100, 120)
            s.web.wait_until(lambda: "moved " in app.stdout().split("resized 1000x700", 1)[1], 10, "the move report")
            # Below the minimum size the window manager keeps 900 x 600.
            s.display.xdotool("windowsize", wid, 300, 200)
            s.web.wait_until(lambda: "resized 900x600" in app.stdout(), 10, "the clamped resize")
            s.display.close_window(wid)
            self.assertEqual(app.wait(20), 0)
            out = app.stdout()
            self.assertIn("close requested 900x600 maximized 0", out)
            self.assertTrue(out.endswith("destroyed\nexit report 0\n"), out)
            self.assertLess(out.index("close requested"), out.index("destroyed"))

    def test_termination_signal_ends_with_the_exit_report(self):
        with velmor_e2e.Session("framework-sigterm", pages={"/": page()}) as s:
            app, wid = self.launch(s, s.url("/"))
            s.web.wait_result("order/")
            os.kill(app.pid, signal.SIGTERM)
            self.assertEqual(app.wait(20), 0)
            self.assertIn("exit report 0", app.stdout())

    def test_refused_origins(self):
        with velmor_e2e.Session("framework-refused", pages={"/": page()}, wm=False) as s:
            for url, name in [(s.url("/", scheme="http"), "open:http:/"),
                              (s.url("/", host="other.test"), "open:https:/")]:
                app, wid = self.launch(s, url)
                self.assertEqual(s.web.wait_result(name, after=len(s.web.results_named(name)) - 1
                                                   if s.web.results_named(name) else 0),
                                 {"ok": False, "value": "Command plugin:opener|open_url not allowed by ACL"})
                s.display.close_window(wid)
                self.assertEqual(app.wait(20), 0)
                s.web.clear()
            self.assertNotIn("call plugin:opener", app.stdout())

    def test_refused_on_another_port_of_the_product_host(self):
        with velmor_e2e.Session("framework-port", pages={"/": page()}) as s:
            app, wid = self.launch(s, s.url("/", port=8443))
            self.assertEqual(s.web.wait_result("open:https:8443/"),
                             {"ok": False, "value": "Command plugin:opener|open_url not allowed by ACL"})
            s.display.close_window(wid)
            self.assertEqual(app.wait(20), 0)

    def test_downloads_reach_the_handler(self):
        attachment = {"Content-Disposition": "attachment; filename=file.bin"}
        with velmor_e2e.Session("framework-download", pages={"/": page()}) as s:
            s.web.add("/file.bin", velmor_e2e.Response(b"0123456789", 200, attachment, "application/octet-stream"))
            s.web.add("/refused.bin", velmor_e2e.Response(b"x", 200, attachment, "application/octet-stream"))
            s.web.add("/go", "<script>location.href = '/refused.bin';"
                             "setTimeout(function () { location.href = '/file.bin'; }, 3000);</script>")
            app, wid = self.launch(s, s.url("/go"))
            saved = os.path.join(s.profile.home, "Downloads", "saved-file.bin")
            s.web.wait_until(lambda: "download finished" in app.stdout(), 30, "the finished download")
            out = app.stdout()
            self.assertIn(f"download start main https://{HOST}/refused.bin", out)
            self.assertIn(f"download start main https://{HOST}/file.bin", out)
            self.assertIn(f"download finished https://{HOST}/file.bin {saved} ok", out)
            with open(saved, "rb") as f:
                self.assertEqual(f.read(), b"0123456789")
            self.assertFalse(os.path.exists(os.path.join(s.profile.home, "Downloads", "saved-refused.bin")))
            self.assertNotIn("refused.bin - failed", out)
            s.display.close_window(wid)
            self.assertEqual(app.wait(20), 0)

    def test_a_refused_link_in_the_main_frame_sends_no_request(self):
        link = ('<a id="l" href="/blocked" style="display:block;width:300px;height:100px">blocked</a>'
                '<script>__report("link", __center(document.getElementById("l")));</script>')
        with velmor_e2e.Session("framework-link", pages={"/": page(link), "/blocked": page()}) as s:
            app, wid = self.launch(s, s.url("/"))
            s.display.click_css(wid, s.web.wait_result("link"))
            s.web.wait_until(lambda: "navigation https://" + HOST + "/blocked" in app.stdout(), 10, "the judged link")
            time.sleep(1)
            self.assertEqual(s.web.requests_for("/blocked"), [])
            s.display.close_window(wid)
            self.assertEqual(app.wait(20), 0)

    def test_blocked_navigation_stays_on_the_page(self):
        pages = {"/": page() + "<script>setTimeout(function () { location.href = '/blocked'; }, 300);"
                               "setTimeout(function () { __report('still', location.pathname); }, 1500);</script>"}
        with velmor_e2e.Session("framework-navigation", pages=pages) as s:
            app, wid = self.launch(s, s.url("/"))
            self.assertEqual(s.web.wait_result("still"), "/")
            self.assertIn(f"navigation https://{HOST}/blocked", app.stdout())
            s.display.close_window(wid)
            self.assertEqual(app.wait(20), 0)

    def test_an_unreachable_address_is_judged_too(self):
        # Nothing listens on port 8999: no response ever comes for the handler to
        # be asked at, yet the refusal holds and the page stays.
        target = f"https://{HOST}:8999/blocked"
        pages = {"/": page() + f"<script>setTimeout(function () {{ location.href = '{target}'; }}, 300);"
                               "setTimeout(function () { __report('still', location.href); }, 2500);</script>"}
        with velmor_e2e.Session("framework-unreachable", pages=pages) as s:
            app, wid = self.launch(s, s.url("/"))
            self.assertEqual(s.web.wait_result("still"), s.url("/"))
            self.assertIn(f"navigation {target}\n", app.stdout())
            s.display.close_window(wid)
            self.assertEqual(app.wait(20), 0)

    def test_every_server_redirect_of_the_main_frame_is_judged(self):
        def redirect(to, delay=0.0):
            return velmor_e2e.Response(b"", 302, {"Location": to}, "text/plain", delay=delay)

        stay = ("<script>setTimeout(function () { __report('still' + location.pathname, location.pathname); }, 2500);"
                "</script>")

        def go(path):
            return page() + f"<script>setTimeout(function () {{ location.href = '{path}'; }}, 300);</script>" + stay

        # A refused middle hop stops the load before the next hop is asked for;
        # an allowed last hop reaches the handler once, not again at its response.
        pages = {"/": go("/hop"), "/allowed": go("/hop-ok"), "/landed": page() + stay}
        with velmor_e2e.Session("framework-redirect", pages=pages) as s:
            s.web.add("/hop", redirect("/blocked"))
            s.web.add("/blocked", redirect("/landed", delay=1.0))
            s.web.add("/hop-ok", redirect("/landed"))
            for start, still, landed in [("/", "still/", False), ("/allowed", "still/landed", True)]:
                with self.subTest(start=start):
                    app, wid = self.launch(s, s.url(start))
                    self.assertEqual(s.web.wait_result(still), still[len("still"):])
                    out = app.stdout()
                    if landed:
                        self.assertEqual(out.count(f"navigation https://{HOST}/landed\n"), 1, out)
                    else:
                        self.assertIn(f"navigation https://{HOST}/blocked\n", out)
                        self.assertNotIn(f"navigation https://{HOST}/landed", out)
                        self.assertEqual(s.web.requests_for("/landed"), [])
                    s.display.close_window(wid)
                    self.assertEqual(app.wait(20), 0)
                    s.web.clear()


if __name__ == "__main__":
    velmor_e2e.main()
