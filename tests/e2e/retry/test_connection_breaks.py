"""A broken connection in the real program: a page that has been shown stays
when its transfer is cut short, while a load that fails before its document
came (or a cut-short document with nothing in its body) gets the retry page."""

import threading
import unittest

import velmor_e2e
from velmor_e2e.shell import launch, finish, wait_for

PAGE_BLUE = (0x1E, 0x6F, 0xD9)
RETRY_BACKGROUND = (0xF6, 0xF1, 0xE3)
SHORT_BY = 3000

# Enough text that the engine paints before the document has all come.
WORDS = " ".join(["The page has come this far and is shown while the rest is on its way."] * 8)
SHOWN = f"""<!doctype html><html><head><script src="/__harness.js"></script>
<style>html, body {{ margin: 0; height: 100%; background: #1e6fd9; color: #fff; }}</style></head>
<body><h1 id="shown">Still here</h1><p>{WORDS}</p>
<script>
var started = performance.now();
setInterval(function () {{
  __report('state', {{ since: performance.now() - started, shown: !!document.getElementById('shown'),
                      buttons: document.querySelectorAll('button').length }});
}}, 500);
</script>
<!-- {"x" * 20000} -->
<script>__report('tail', true)</script></body></html>"""
EMPTY_SO_FAR = f"""<!doctype html><html><head><title>t</title>
<!-- {"x" * 20000} --></head><body><p>late</p></body></html>"""


class ConnectionBreaks(unittest.TestCase):
    def test_page_cut_short_after_it_painted_stays_shown(self):
        cut = threading.Event()
        response = velmor_e2e.Response(SHOWN, content_type="text/html; charset=utf-8",
                                       cut_at=len(SHOWN.encode()) - SHORT_BY, chunks=2, gate=cut)
        with velmor_e2e.Session("retry-cut-after-paint", pages={"/": response}) as s:
            app, wid = launch(s)
            try:
                def page_colour():
                    picture = s.display.capture(wid)
                    return picture.pixel(picture.width - 20, picture.height - 20) == PAGE_BLUE
                wait_for(page_colour, "the page painted while its transfer is held", timeout=30)
                s.screenshot("painted-before-the-cut", wid)
                cut.set()
                # A report from well past the retry script's look at the document.
                state = s.web.wait_until(
                    lambda: [v for v in s.web.results_named("state") if v["since"] >= 6500], 30,
                    "the page reporting 6.5 s after it started")[0]
                self.assertTrue(state["shown"], state)
                self.assertEqual(state["buttons"], 0, "the retry page replaced the document")
                picture = s.display.capture(wid)
                self.assertEqual(picture.pixel(picture.width - 20, picture.height - 20), PAGE_BLUE)
                self.assertEqual(s.web.results_named("tail"), [], "the transfer was not cut short")
            finally:
                s.screenshot("after-the-cut", wid)
            finish(self, s, app, wid)

    def test_load_failing_before_anything_was_shown_gets_the_retry_page(self):
        cases = [
            ("connection closed before an answer", velmor_e2e.Response(drop=True)),
            ("document cut short with nothing in its body",
             velmor_e2e.Response(EMPTY_SO_FAR, content_type="text/html; charset=utf-8",
                                 cut_at=len(EMPTY_SO_FAR.encode()) - SHORT_BY)),
        ]
        for name, response in cases:
            with self.subTest(name), velmor_e2e.Session("retry-failed-early", pages={"/": response}) as s:
                app, wid = launch(s)
                try:
                    wait_for(lambda: s.display.capture(wid).pixel(5, 5) == RETRY_BACKGROUND,
                             "the retry page's background", timeout=30)
                finally:
                    s.screenshot("failed-early", wid)
                self.assertGreaterEqual(len(s.web.requests_for("/")), 1)
                finish(self, s, app, wid)


if __name__ == "__main__":
    velmor_e2e.main()
