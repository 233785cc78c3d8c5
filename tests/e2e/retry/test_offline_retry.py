"""The offline retry screen in the real program: an empty document shows it,
its button loads the start address, and an unreachable origin shows it too."""

import unittest

import velmor_e2e
from velmor_e2e.shell import launch, finish, wait_for

HOST = velmor_e2e.PRODUCT_HOST
START_URL = f"https://{HOST}/"


class OfflineRetry(unittest.TestCase):
    # Nothing in the body ever: only head scripts, which watch what happens.
    EMPTY = """<!doctype html><html><head><script src="/__harness.js"></script><script>
var started = performance.now();
new MutationObserver(function () {
  var button = document.querySelector('button');
  if (!button) return;
  var style = getComputedStyle(document.body);
  __report('retry', { after: performance.now() - started, button: __center(button),
                      label: button.textContent, heading: document.querySelector('h1').textContent,
                      paragraph: document.querySelector('p').innerHTML,
                      background: style.backgroundColor, color: style.color,
                      charset: document.querySelector('meta').getAttribute('charset'),
                      onclick: button.getAttribute('onclick'), location: location.href });
}).observe(document.documentElement, { childList: true });
</script></head><body></body></html>"""
    ALIVE = """<!doctype html><script src="/__harness.js"></script><p>back</p>
<script>__report('reloaded', location.href)</script>"""

    def test_empty_document_shows_the_retry_page_whose_button_loads_the_start_address(self):
        served = []

        def start(request):
            served.append(request.path)
            return self.EMPTY if len(served) == 1 else self.ALIVE

        with velmor_e2e.Session("retry-empty-document", pages={"/": start, "/deep/link": self.EMPTY}) as s:
            app, wid = launch(s)
            retry = s.web.wait_result("retry", timeout=30)
            self.assertGreaterEqual(retry["after"], 5900)
            self.assertLess(retry["after"], 9000)
            self.assertEqual(retry["heading"], "Can\u2019t reach Velmor / 无法连接到 Velmor")
            self.assertEqual(retry["paragraph"], "Check your connection, then try again.<br>请检查网络连接后重试。")
            self.assertEqual(retry["label"], "Retry \u00b7 重试")
            self.assertEqual(retry["background"], "rgb(246, 241, 227)")
            self.assertEqual(retry["color"], "rgb(87, 83, 78)")
            self.assertEqual(retry["charset"], "utf-8")
            self.assertEqual(retry["location"], START_URL)
            s.screenshot("retry-page")
            s.display.click_css(wid, retry["button"])
            self.assertEqual(s.web.wait_result("reloaded"), START_URL)
            self.assertEqual(len(served), 2)
            finish(self, s, app, wid)


    def test_unreachable_origin_shows_the_retry_page(self):
        # Nothing listens on port 443: the start address cannot be reached.
        with velmor_e2e.Session("retry-unreachable", https_ports=(8443,), http_ports=(),
                                untrusted_port=None) as s:
            app, wid = launch(s)
            geometry = s.display.geometry(wid)

            def retry_background():
                return s.display.capture().pixel(geometry.x + 5, geometry.y + 5) == (0xF6, 0xF1, 0xE3)

            try:
                wait_for(retry_background, "the retry page's background", timeout=15)
            finally:
                s.screenshot("unreachable-origin")
            finish(self, s, app, wid)


if __name__ == "__main__":
    velmor_e2e.main()
