"""The navigation policy in the real window: an off-host link goes to the
default handler and is never requested by the window; a subdomain stays."""

import time
import unittest

import velmor_e2e
from velmor_e2e.shell import launch, finish

HOST = velmor_e2e.PRODUCT_HOST


class Navigation(unittest.TestCase):
    PAGE = """<!doctype html><html><head><script src="/__harness.js"></script></head><body>
<a id="off" href="https://other.test/path?q=1#frag" style="display:block;width:200px;height:40px">off host</a>
<a id="sub" href="https://a.{host}/landing" style="display:block;width:200px;height:40px">subdomain</a>
<script>
__report('start', {{ off: __center(document.getElementById('off')), sub: __center(document.getElementById('sub')) }});
</script></body></html>""".format(host=HOST)
    LANDING = """<!doctype html><script src="/__harness.js"></script><p>landed</p>
<script>__report('landed', location.href)</script>"""

    def test_off_host_link_goes_to_the_default_handler_and_a_subdomain_stays(self):
        with velmor_e2e.Session("navigation-policy", pages={"/": self.PAGE, "/landing": self.LANDING}) as s:
            app, wid = launch(s)
            links = s.web.wait_result("start")
            s.display.click_css(wid, links["off"])
            self.assertEqual(s.handler.wait_call(), ["https://other.test/path?q=1#frag"])
            # The window kept its page: the second link is still there to click.
            s.display.click_css(wid, links["sub"])
            self.assertEqual(s.web.wait_result("landed"), f"https://a.{HOST}/landing")
            self.assertEqual(s.handler.calls(), [["https://other.test/path?q=1#frag"]])
            finish(self, s, app, wid)

    def test_the_window_itself_never_requests_the_off_host_address(self):
        with velmor_e2e.Session("navigation-policy-request", pages={"/": self.PAGE}) as s:
            app, wid = launch(s)
            s.display.click_css(wid, s.web.wait_result("start")["off"])
            s.handler.wait_call()
            time.sleep(1)
            self.assertEqual([(r.host, r.path) for r in s.web.requests_for(host="other.test")], [])
            finish(self, s, app, wid)


if __name__ == "__main__":
    velmor_e2e.main()
