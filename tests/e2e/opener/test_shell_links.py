"""The opener inside velmor-desktop itself: on the product origin, a primary
click on a target="_blank" link and a Ctrl-click go to the default handler,
the window stays on its page, and closing the window ends the program with 0."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import velmor_e2e  # noqa: E402

PAGE = """<!doctype html><html><head><title>product</title><script src="/__harness.js"></script>
<style>a { display: block; width: 300px; height: 40px; margin: 8px; background: #ddd; }</style></head><body>
<a id="blank" target="_blank" href="https://other.test/from-shell?q=1">new window link</a>
<a id="mail" target="_blank" href="mailto:team@example.com">mail link</a>
<a id="plain" href="https://www.velmor.ai/docs">own subdomain, no target</a>
<script>
var token = Math.random().toString(36).slice(2);
var centers = {};
document.querySelectorAll('a').forEach(function (a) { centers[a.id] = __center(a); });
__report('centers', centers);
__report('token', token);
</script></body></html>"""


class ShellLinks(unittest.TestCase):
    def test_links_reach_the_default_handler(self):
        pages = {"/": PAGE, "/docs": "<title>docs</title>docs"}
        with velmor_e2e.Session("opener-shell", pages=pages) as s:
            app = s.launch([velmor_e2e.program("VELMOR_DESKTOP")], name="velmor-desktop")
            wid = s.display.wait_window(name="^Velmor AI$", pid=app.pid)
            centers = s.web.wait_result("centers")
            for element, modifiers, address in [("blank", (), "https://other.test/from-shell?q=1"),
                                                ("mail", (), "mailto:team@example.com"),
                                                ("plain", ("ctrl",), "https://www.velmor.ai/docs")]:
                with self.subTest(element=element):
                    before = len(s.handler.calls())
                    s.display.click_css(wid, centers[element], modifiers=modifiers)
                    self.assertEqual(s.handler.wait_call(after=before), [address])
            self.assertEqual(s.web.requests_for(host="other.test"), [])
            self.assertEqual(s.web.requests_for("/docs"), [])
            s.screenshot("shell-links")
            s.display.close_window(wid)
            self.assertEqual(app.wait(20), 0)


if __name__ == "__main__":
    velmor_e2e.main()
