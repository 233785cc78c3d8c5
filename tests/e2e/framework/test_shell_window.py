"""velmor-desktop's window "main" for real: its title, inner and minimum size,
the user agent on every request, the page bridge granted to the product's
https origin only (not http, not another port, not a cross-origin frame), and
exit code 0 when the window is closed."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import velmor_e2e  # noqa: E402

HOST = velmor_e2e.PRODUCT_HOST
UA = "Mozilla/5.0 (Windows) AppleWebKit/537.36 VelmorDesktop/1.1.2"
REFUSED = {"ok": False, "value": "Command plugin:opener|open_url not allowed by ACL"}

CALLER = """<!doctype html><html><head><script src="/__harness.js"></script></head><body>
<style>html, body { margin: 0; height: 100%; background: #1e6fd9; color: white; font: 32px sans-serif; }</style>
<p>Velmor test page</p>
EXTRA
<script>
var where = location.protocol + location.port + location.pathname;
var next = NEXT;
__report('bridge:' + where, typeof window.__VELMOR__);
requestAnimationFrame(function () { requestAnimationFrame(function () { __report('painted:' + where, 1); }); });
function done(result) {
  Promise.resolve(__report('open:' + where, result)).then(function () {
    if (next) setTimeout(function () { location.href = next; }, 300);
  });
}
if (window.__VELMOR__) {
  window.__VELMOR__.invoke('plugin:opener|open_url', { url: 'https://other.test/from-' + location.protocol.replace(':', '') })
    .then(function (v) { done({ ok: true, value: v }); }, function (e) { done({ ok: false, value: e }); });
}
</script>
</body></html>"""


def page(extra="", next_url=None):
    return CALLER.replace("EXTRA", extra).replace("NEXT", repr(next_url) if next_url else "null")


class ShellWindow(unittest.TestCase):
    def test_window_main(self):
        plain = f"http://{HOST}/plain"
        port = f"https://{HOST}:8443/port"
        pages = {"/": page('<iframe src="https://other.test/frame"></iframe>', plain),
                 "/frame": page(), "/plain": page(next_url=port), "/port": page()}
        with velmor_e2e.Session("shell-window", pages=pages, wm=True) as s:
            app = s.launch([velmor_e2e.program("VELMOR_DESKTOP")], name="velmor-desktop")
            wid = s.display.wait_window(name="^Velmor AI$", pid=app.pid)

            self.assertEqual(s.web.wait_result("bridge:https:/"), "object")
            self.assertEqual(s.web.wait_result("open:https:/frame"), REFUSED)
            granted = s.web.wait_result("open:https:/")
            self.assertTrue(granted["ok"], granted)
            self.assertEqual(s.handler.wait_call(), ["https://other.test/from-https"])

            geometry = s.display.geometry(wid)
            self.assertEqual((geometry.width, geometry.height), (1280, 840))
            hints = s.display._run(["xprop", "-id", str(wid), "WM_NORMAL_HINTS"], check=False)
            self.assertIn("minimum size: 900 by 600", hints)

            # Plain http and another port of the product host stay in the
            # window, but the access test refuses their calls.
            self.assertEqual(s.web.wait_result("open:http:/plain"), REFUSED)
            self.assertEqual(s.web.wait_result("open:https:8443/port"), REFUSED)
            s.web.wait_result("painted:https:8443/port")
            s.screenshot("window-main")

            # Every request of the webview; the update check is not the webview's.
            webview_requests = [r for r in s.web.requests if r.route not in ("/__result", "/desktop/latest.json")]
            self.assertGreaterEqual(len(webview_requests), 4)
            for request in webview_requests:
                self.assertEqual(request.user_agent, UA, request.route)
            self.assertEqual(len(s.handler.calls()), 1)

            s.display.close_window(wid)
            self.assertEqual(app.wait(20), 0)


if __name__ == "__main__":
    velmor_e2e.main()
