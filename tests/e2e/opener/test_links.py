"""Links in a real WebKitGTK window with the opener's page script: which clicks
reach the default handler (recorded through the XDG registration), which are
left to the webview, and that the window stays on its page."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import velmor_e2e  # noqa: E402

LINKS = [
    # id, attributes, inner html
    ("blank-other", 'target="_blank" href="https://other.test/x?y=1#z"', "other host"),
    ("blank-own", 'target="_blank" href="/own/page"', "own host"),
    ("blank-mailto", 'target="_blank" href="mailto:someone@example.com"', "mail"),
    ("blank-tel", 'target="_blank" href="tel:+15550100"', "phone"),
    ("blank-download", 'target="_blank" download href="https://other.test/file.bin"', "download attribute"),
    ("blank-inner", 'target="_blank" href="https://other.test/inner"', '<span id="inner">inner span</span>'),
    ("plain-other", 'href="https://other.test/plain"', "no target"),
    ("blank-upper", 'target="_BLANK" href="https://other.test/upper"', "_BLANK"),
    ("blank-js", 'target="_blank" href="javascript:void(0)"', "javascript"),
    ("blank-data", 'target="_blank" href="data:text/plain,x"', "data"),
    ("blank-file", 'target="_blank" href="file:///nonexistent"', "file"),
    ("blank-nohref", 'target="_blank"', "no href"),
    ("blank-prevented", 'target="_blank" href="https://other.test/prevented" class="prevent"', "prevented"),
    ("sentinel", 'target="_blank" href="https://other.test/sentinel"', "sentinel"),
    ("scripted", 'target="_blank" href="https://other.test/scripted"', "scripted"),
    ("meta", 'target="_blank" href="https://other.test/meta"', "meta"),
    ("plain-own", 'href="/next"', "plain own"),
]

PAGE = """<!doctype html><html><head><title>links</title><script src="/__harness.js"></script>
<style>body { margin: 0; font: 14px sans-serif; } a, button { display: block; height: 36px; margin: 4px;
width: 300px; background: #ddd; } </style></head><body>
""" + "".join(f'<a id="{i}" {attrs}>{html}</a>\n' for i, attrs, html in LINKS) + """
<button id="scripts">run scripted clicks</button><button id="alive">alive</button><button id="reveal">reveal</button>
<script>
var token = Math.random().toString(36).slice(2);
document.querySelectorAll('.prevent').forEach(function (a) {
  a.addEventListener('click', function (e) { e.preventDefault(); });
});
document.getElementById('scripts').addEventListener('click', function () {
  document.getElementById('meta').dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true,
                                                                          metaKey: true, button: 0 }));
  document.getElementById('scripted').click();
});
document.getElementById('reveal').addEventListener('click', function () {
  fetch('/reveal-path').then(function (r) { return r.text(); }).then(function (path) {
    return window.__VELMOR__.invoke('plugin:opener|reveal_item_in_dir', { path: path });
  }).then(function (v) { __report('revealed', { ok: v }); }, function (e) { __report('revealed', { error: e }); });
});
document.getElementById('alive').addEventListener('click', function () { __report('alive', token); });
var centers = {};
document.querySelectorAll('a, button').forEach(function (el) { centers[el.id] = __center(el); });
centers.inner = __center(document.getElementById('inner'));
__report('centers', centers);
__report('token', token);
</script></body></html>"""


class Links(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.s = velmor_e2e.Session("opener-links", pages={"/": PAGE, "/next": "<title>next</title>next"},
                                   wm=True).__enter__()
        cls.app = cls.s.launch([velmor_e2e.program("VELMOR_OPENER_APP"), cls.s.url("/")], name="opener-app")
        cls.window = cls.s.display.wait_window(name="^Opener test$", pid=cls.app.pid)
        cls.centers = cls.s.web.wait_result("centers")
        cls.token = cls.s.web.wait_result("token")

    @classmethod
    def tearDownClass(cls):
        cls.s.__exit__(None, None, None)

    def click(self, element, button=1, modifiers=()):
        self.s.display.click_css(self.window, self.centers[element], button, modifiers)

    def opened_after(self, count):
        return self.s.handler.calls()[count:]

    def test_1_links_handed_to_the_default_handler(self):
        own = self.s.url("/own/page")
        cases = [
            ("blank-other", (), "https://other.test/x?y=1#z"),
            ("blank-own", (), own),
            ("blank-mailto", (), "mailto:someone@example.com"),
            ("blank-tel", (), "tel:+15550100"),
            ("blank-download", (), "https://other.test/file.bin"),
            ("inner", (), "https://other.test/inner"),
            ("plain-other", ("ctrl",), "https://other.test/plain"),
            ("plain-other", ("shift",), "https://other.test/plain"),
            ("blank-upper", ("ctrl",), "https://other.test/upper"),
        ]
        for element, modifiers, address in cases:
            with self.subTest(element=element, modifiers=modifiers):
                before = len(self.s.handler.calls())
                self.click(element, modifiers=modifiers)
                self.assertEqual(self.s.handler.wait_call(after=before), [address])

    def test_2_clicks_the_script_leaves_alone(self):
        before = len(self.s.handler.calls())
        for element, button, modifiers in [("blank-other", 1, ("alt",)), ("blank-other", 2, ()),
                                           ("blank-other", 3, ()), ("blank-upper", 1, ()), ("blank-js", 1, ()),
                                           ("blank-data", 1, ()), ("blank-file", 1, ()), ("blank-nohref", 1, ()),
                                           ("blank-prevented", 1, ())]:
            self.click(element, button, modifiers)
            if button == 3:
                self.s.display.key("Escape", wid=self.window)
        self.click("sentinel")
        self.s.handler.wait_call(lambda args: args == ["https://other.test/sentinel"], after=before)
        self.assertEqual(self.opened_after(before), [["https://other.test/sentinel"]])

    def test_3_script_clicks_count_like_user_clicks(self):
        before = len(self.s.handler.calls())
        self.click("scripts")
        self.s.handler.wait_call(after=before)
        self.assertEqual(self.opened_after(before), [["https://other.test/scripted"]])

    def test_4_window_stayed_on_its_page(self):
        count = len(self.s.web.results_named("alive"))
        self.click("alive")
        self.assertEqual(self.s.web.wait_result("alive", after=count), self.token)
        # The new-window clicks the script leaves alone (a target written
        # "_BLANK", a click with the Meta key, and of the Alt and middle-button
        # clicks the one WebKit takes for a new window) open popup windows of
        # their own, as in the product's engine; nothing of another host loads
        # in the window.
        self.assertEqual(sorted(r.url for r in self.s.web.requests if r.host != velmor_e2e.PRODUCT_HOST),
                         ["https://other.test/meta", "https://other.test/upper", "https://other.test/x?y=1"])
        self.assertEqual(self.s.web.requests_for("/own/page"), [])
        self.s.screenshot("links-page")

    def test_5_page_reveals_a_file_through_the_file_manager(self):
        saved = self.s.profile.downloads / "saved report.txt"
        saved.write_text("x")
        cases = [(str(saved), {"ok": None}, [saved.as_uri()]),
                 (str(self.s.profile.downloads / "gone.txt"), {"error": "path doesn't exist"}, [])]
        for path, reply, uris in cases:
            with self.subTest(path=path):
                calls = len(self.s.file_manager.calls())
                count = len(self.s.web.results_named("revealed"))
                self.s.web.add("/reveal-path", path, content_type="text/plain")
                self.click("reveal")
                self.assertEqual(self.s.web.wait_result("revealed", after=count), reply)
                self.assertEqual([c["uris"] for c in self.s.file_manager.calls()[calls:]], [uris] if uris else [])

    def test_6_plain_link_is_left_to_the_webview(self):
        before = len(self.s.handler.calls())
        self.click("plain-own")
        self.s.web.wait_request("/next")
        self.assertEqual(self.opened_after(before), [])
        self.s.display.close_window(self.window)
        self.assertEqual(self.app.wait(20), 0)


if __name__ == "__main__":
    velmor_e2e.main()
