"""The browser keys of window "main" by real XTEST input: zoom by keys and by
Ctrl+wheel (seen as the page's innerWidth), find with its bar (the selection
the page reads, the count a screen reader reads), print, reload with and
without the cache (seen at the server), back and forward by keys and by the
mouse's side buttons, and keys that the page, or a frame of another site,
keeps for itself; a frame's pretended keys do nothing. A bare WebKitGTK
window on the same pages is the control: there the keys do nothing."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import velmor_e2e  # noqa: E402
from velmor_e2e import shell  # noqa: E402

BLUE = (0x1e, 0x6f, 0xd9)
WIDTH = 1280

PAGE = """<!doctype html><html><head><meta charset="utf-8"><script src="/__harness.js"></script></head>
<body style="margin:0; background:#1e6fd9; color:white; font:24px sans-serif; height:2000px">
<p style="margin-top:80px">Keys <span id="n1">needle</span> one, <span id="n2">needle</span> two,
<span id="n3">needle</span> three.</p>
<p><a id="next" href="NEXT">next</a> FRAME</p>
<script>
var tag = location.pathname;
function state(extra) {
  var s = { path: tag, w: innerWidth, dpr: devicePixelRatio };
  for (var k in extra || {}) s[k] = extra[k];
  return s;
}
var KEEP = KEEPING, pressed = 0;
addEventListener('pageshow', function () { __report('shown', state()); });
addEventListener('keydown', function (e) {
  var kept = KEEP && (e.ctrlKey || e.altKey || /^F\\d+$/.test(e.key) || e.key === 'Escape');
  if (kept) e.preventDefault();
  __report('key', state({ key: e.key, ctrl: e.ctrlKey, kept: kept, seq: ++pressed }));
});
var selections = 0;
document.addEventListener('selectionchange', function () {
  var s = getSelection(), n = s.anchorNode, el = n && (n.nodeType === 1 ? n : n.parentElement);
  __report('sel', { id: el ? el.id : null, text: s.toString(), seq: ++selections });
});
__report('link', __center(document.getElementById('next')));
if (document.querySelector('iframe')) __report('frame', __center(document.querySelector('iframe')));
</script></body></html>"""

# A frame of another site that pretends to press the browser keys.
HOSTILE = """<!doctype html><html><head><script src="/__harness.js"></script></head><body>evil
<script>
var keys = [['+', 'Equal', true, false], ['p', 'KeyP', true, false], ['r', 'KeyR', true, false],
            ['f', 'KeyF', true, false], ['ArrowLeft', 'ArrowLeft', false, true], ['F5', 'F5', false, false]];
function fake() {
  keys.forEach(function (k) {
    var init = { key: k[0], code: k[1], ctrlKey: k[2], altKey: k[3], bubbles: true, cancelable: true };
    [document, document.body, window].forEach(function (t) {
      t.dispatchEvent(new KeyboardEvent('keydown', init));
      t.dispatchEvent(new KeyboardEvent('keyup', init));
    });
  });
  __report('faked', (window.__n = (window.__n || 0) + 1));
}
fake();
setInterval(fake, 300);
var KEEP = KEEPING, pressed = 0;
addEventListener('keydown', function (e) {
  if (!e.isTrusted) return;
  var kept = KEEP && (e.ctrlKey || e.altKey || /^F\\d+$/.test(e.key));
  if (kept) e.preventDefault();
  __report('framekey', { key: e.key, kept: kept, seq: ++pressed });
});
addEventListener('focus', function (e) { if (e.target === window) __report('framefocus', true); });
addEventListener('blur', function (e) { if (e.target === window) __report('frameblur', true); });
</script></body></html>"""


def page(keeping=False, frame=None, next_path="/second"):
    return (PAGE.replace("KEEPING", "true" if keeping else "false").replace("NEXT", next_path)
            .replace("FRAME", f'<iframe src="https://evil.example{frame}" width="300" height="60"></iframe>'
                     if frame else ""))


PAGES = {"/": page(frame="/frame"), "/second": page(frame="/frame", next_path="/third"), "/third": page()}

# The find bar's labels as a screen reader reads them (AT-SPI), without
# walking into the page.
LABELS = """
import json, sys, gi
gi.require_version('Atspi', '2.0')
from gi.repository import Atspi
found = []
def walk(node, depth):
    try:
        role, name = node.get_role_name(), node.get_name()
    except Exception:
        return
    if role == 'label' and name:
        found.append(name)
    if 'document' in role or depth > 30:
        return
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            walk(child, depth + 1)
desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    if app is not None and app.get_process_id() == int(sys.argv[1]):
        walk(app, 0)
print(json.dumps(found))
"""


class Keys(unittest.TestCase):
    def setUp(self):
        self.s = None

    # --- helpers ---------------------------------------------------------
    def press(self, *keys):
        self.s.display.key(*keys, wid=self.wid)

    def probe(self):
        """Presses a plain key and returns what the page saw with it: every
        key before it has been dealt with by then (keys go to the page in order)."""
        n = len(self.s.web.results_named("key"))
        self.press("x")
        return shell.wait_for(lambda: next((k for k in self.s.web.results_named("key")[n:] if k["key"] == "x"),
                                           None), "the page's keydown of x")

    def width_after(self, *keys):
        for key in keys:
            self.press(key)
        return self.probe()["w"]

    def shown(self, path, after):
        return shell.wait_for(lambda: next((r for r in self.s.web.results_named("shown")[after:]
                                            if r["path"] == path), None), f"{path} shown")

    def bar_pixel(self):
        g = self.s.display.geometry(self.wid)
        return self.s.display.capture().pixel(g.x + WIDTH - 60, g.y + 6)

    def bar_open(self, want):
        def seen():
            pixel = self.bar_pixel()
            blue = all(abs(a - b) <= 8 for a, b in zip(pixel, BLUE))
            return blue != want
        shell.wait_for(seen, f"the find bar {'open' if want else 'closed'}", timeout=10)

    def selected(self, id_):
        # Reports may overtake each other on their way: the page's count orders
        # those of the document the find began in.
        def latest():
            mine = self.s.web.results_named("sel")[self.selections:] or [{"seq": 0}]
            return max(mine, key=lambda r: r["seq"]).get("id") == id_
        return shell.wait_for(latest, f"match {id_} selected", timeout=10)

    def count(self, want):
        last = []

        def seen():
            out = self.s.run(["/usr/bin/python3", "-c", LABELS, str(self.app.pid)])
            last[:] = json.loads(out.stdout or "[]")
            return want in last
        try:
            shell.wait_for(seen, f"the find bar counting {want}", timeout=15)
        except TimeoutError as e:
            raise AssertionError(f"the labels are {last}") from e

    def widths(self, zoom):
        return {round(WIDTH / zoom), int(WIDTH / zoom)}

    # --- the shell ---------------------------------------------------------
    def test_browser_keys(self):
        with velmor_e2e.Session("keys", pages=PAGES, wm=False) as s:
            self.s = s
            s.web.add("/frame", HOSTILE.replace("KEEPING", "false"), host="evil.example")
            s.launch(["/usr/libexec/at-spi-bus-launcher"], name="a11y-bus")
            app = s.launch([velmor_e2e.program("VELMOR_DESKTOP")], env={"NO_AT_BRIDGE": "0"})
            self.wid = s.display.wait_window(name="^Velmor AI$", pid=app.pid)
            self.app = app
            first = s.web.wait_result("shown")
            self.assertEqual((first["w"], first["dpr"]), (WIDTH, 1))
            s.web.wait_result("faked", after=2)
            # A frame's keys that nobody pressed do nothing.
            self.assertEqual(self.probe()["w"], WIDTH)

            # Zoom: Chromium's steps, both ways, to the ends and back.
            self.assertIn(self.width_after("ctrl+plus"), self.widths(1.1))
            self.assertIn(self.width_after("ctrl+equal", "ctrl+KP_Add"), self.widths(1.5))
            self.assertIn(self.width_after("ctrl+minus"), self.widths(1.25))
            self.assertEqual(self.width_after("ctrl+0"), WIDTH)
            self.assertIn(self.width_after(*["ctrl+minus"] * 9), self.widths(0.25))
            self.assertEqual(self.width_after("ctrl+KP_0"), WIDTH)
            self.assertIn(self.width_after(*["ctrl+plus"] * 18), self.widths(5.0))
            self.assertEqual(self.width_after("ctrl+0"), WIDTH)
            # The wheel: one step a notch, up is in.
            s.display.click(self.wid, 200, 300, button=4, modifiers=("ctrl",))
            self.assertIn(self.probe()["w"], self.widths(1.1))
            for _ in range(3):
                s.display.click(self.wid, 200, 300, button=5, modifiers=("ctrl",))
            self.assertIn(self.probe()["w"], self.widths(0.8))
            self.assertEqual(self.width_after("ctrl+0"), WIDTH)

            # The hostile frame's pretended keys changed nothing of the above.
            self.assertEqual(len(s.web.requests_for("/")), 1)
            # A real key in a frame of another site that leaves it alone is the
            # window's, as in Chromium.
            self.in_frame("ctrl+plus")
            self.assertIn(self.probe()["w"], self.widths(1.1))
            self.assertEqual(self.width_after("ctrl+0"), WIDTH)

            # Zoom stays with the window across its documents.
            self.assertIn(self.width_after("ctrl+plus", "ctrl+plus"), self.widths(1.25))
            shown = len(s.web.results_named("shown"))
            link = s.web.results_named("link")[-1]  # where it was at 100 %
            s.display.click(self.wid, link["x"] * 1.25, link["y"] * 1.25)
            self.assertIn(self.shown("/second", shown)["w"], self.widths(1.25))
            self.assertEqual(self.width_after("ctrl+0"), WIDTH)
            # Nor does the frame's pretended Alt+Left go back.
            faked = len(s.web.results_named("faked"))
            s.web.wait_result("faked", after=faked + 3)
            self.assertEqual(self.probe()["path"], "/second")
            self.assertEqual([r["path"] for r in s.web.results_named("shown")[shown:]], ["/second"])

            # Back and forward by keys and by the side buttons, one step each.
            shown = len(s.web.results_named("shown"))
            link = s.web.results_named("link")[-1]
            s.display.click(self.wid, link["x"], link["y"])
            self.shown("/third", shown)
            for back, forward in ((("alt+Left",), ("alt+Right",)), ((8,), (9,))):
                shown = len(s.web.results_named("shown"))
                self.go(back)
                self.assertEqual(self.shown("/second", shown)["path"], "/second")
                self.assertEqual(self.probe()["path"], "/second")
                self.assertEqual([r["path"] for r in s.web.results_named("shown")[shown:]], ["/second"])
                shown = len(s.web.results_named("shown"))
                self.go(forward)
                self.shown("/third", shown)
                self.assertEqual(self.probe()["path"], "/third")

            # Reload, then past the cache; the server sees which.
            for keys, bypass in (("ctrl+r", False), ("F5", False), ("ctrl+shift+r", True), ("shift+F5", True)):
                before = len(s.web.requests_for("/third"))
                shown = len(s.web.results_named("shown"))
                self.press(keys)
                self.shown("/third", shown)
                request = s.web.requests_for("/third")[before]
                cache = (request.header("Cache-Control") or "") + (request.header("Pragma") or "")
                self.assertEqual("no-cache" in cache, bypass, (keys, cache))

            self.find()
            shell.finish(self, s, app, self.wid)

    def test_print_and_kept_keys(self):
        pages = {"/": page(frame="/keeper"), "/second": page(keeping=True)}
        with velmor_e2e.Session("keys-kept", pages=pages, wm=False) as s:
            self.s = s
            s.web.add("/keeper", HOSTILE.replace("KEEPING", "true"), host="evil.example")
            self.app, self.wid = shell.launch(s)
            s.web.wait_result("shown")
            self.print_dialog()

            # A frame of another site that keeps its keys keeps them, as in Chromium.
            seen = self.in_frame("ctrl+plus", "ctrl+f", "F5", "ctrl+p")
            self.assertEqual([(k["key"], k["kept"]) for k in seen if k["key"] not in ("Control", "Shift")],
                             [("+", True), ("f", True), ("F5", True), ("p", True), ("x", False)])
            self.assertEqual(self.probe()["w"], WIDTH)
            self.bar_open(False)
            self.assertEqual(len(s.web.requests_for("/")), 1)

            # A page whose keydown calls preventDefault() keeps every key.
            link = s.web.wait_result("link")
            s.display.click(self.wid, link["x"], link["y"])
            self.shown("/second", 0)
            keys = len(s.web.results_named("key"))
            kept = ["ctrl+plus", "ctrl+minus", "ctrl+f", "F3", "ctrl+r", "F5", "shift+F5", "ctrl+p", "alt+Left"]
            for key in kept:
                self.press(key)
            self.assertEqual(self.probe()["w"], WIDTH)
            seen = sorted((k for k in s.web.results_named("key")[keys:] if k["kept"]), key=lambda k: k["seq"])
            self.assertEqual([k["key"] for k in seen if k["key"] not in ("Control", "Shift", "Alt")],
                             ["+", "-", "f", "F3", "r", "F5", "F5", "p", "ArrowLeft"])
            self.bar_open(False)
            s.display.click(self.wid, 200, 400, button=8)
            # Nothing came of them: the button that follows still goes back
            # from the same document, with no reload in between.
            self.shown("/", 1)
            self.assertEqual(len(s.web.requests_for("/second")), 1)
            self.assertEqual(set(s.display.find_windows(pid=self.app.pid)), {self.wid})
            shell.finish(self, s, self.app, self.wid)

            # The control: a bare WebKitGTK window gives none of these keys.
            bare = s.launch([velmor_e2e.program("VELMOR_E2E_BARE_WEBKIT"), s.url("/"), "bare"], name="bare")
            self.wid = s.display.wait_window(name="^bare$", pid=bare.pid)
            shown = len(s.web.results_named("shown"))
            self.shown("/", shown)
            self.assertEqual(self.width_after("ctrl+plus", "ctrl+equal", "ctrl+minus", "ctrl+minus"), WIDTH)
            s.display.click(self.wid, 200, 400, button=4, modifiers=("ctrl",))
            self.assertEqual(self.probe()["w"], WIDTH)
            self.press("ctrl+f")
            self.assertEqual(self.probe()["path"], "/")  # the page still has the keys: no bar took them
            self.bar_open(False)

    def in_frame(self, *keys):
        """Presses `keys` with the focus in the page's frame, then gives the
        focus back to the page (a click beside the frame)."""
        # WebKit may hand the page a key pressed just after a click before the
        # click itself: the keys wait until the focus has moved.
        s = self.s
        frame = s.web.results_named("frame")[0]
        focused, blurred = len(s.web.results_named("framefocus")), len(s.web.results_named("frameblur"))
        s.display.click(self.wid, frame["x"], frame["y"])
        shell.wait_for(lambda: len(s.web.results_named("framefocus")) > focused, "the focus in the frame")
        n = len(s.web.results_named("framekey"))
        for key in keys + ("x",):
            self.press(key)

        def all_through_x():
            seen = s.web.results_named("framekey")[n:]
            last = [k["seq"] for k in seen if k["key"] == "x"]
            # Every keydown up to the x: reports may overtake each other.
            return last and sorted(k["seq"] for k in seen) == list(range(n + 1, last[0] + 1))
        try:
            shell.wait_for(all_through_x, "the frame's keydowns through x")
        except TimeoutError as e:
            raise AssertionError(f"{e}: the frame saw {s.web.results_named('framekey')[n:]}, "
                                 f"the page {s.web.results_named('key')}") from None
        s.display.click(self.wid, 700, 600)
        shell.wait_for(lambda: len(s.web.results_named("frameblur")) > blurred, "the focus out of the frame")
        # In the order pressed: reports may overtake each other on their way.
        return sorted(s.web.results_named("framekey")[n:], key=lambda k: k["seq"])

    def go(self, how):
        if isinstance(how[0], int):
            self.s.display.click(self.wid, 200, 400, button=how[0])
        else:
            self.press(*how)

    def find(self):
        s = self.s
        self.selections = len(s.web.results_named("sel"))
        self.bar_open(False)
        self.press("ctrl+f")
        self.bar_open(True)
        keys = len(s.web.results_named("key"))
        s.display.type_text("NEEDLE", wid=self.wid)
        self.selected("n1")
        self.count("3 matches")
        # The text went to the bar, not to the page.
        self.assertEqual(s.web.results_named("key")[keys:], [])
        for keys, match in (("Return", "n2"), ("Return", "n3"), ("Return", "n1"), ("shift+Return", "n3"),
                            ("F3", "n1"), ("shift+F3", "n3"), ("ctrl+plus", "n3")):
            self.press(keys)
            self.selected(match)
            self.count("3 matches")
        # Ctrl+F again selects the text, so typing replaces it.
        self.press("ctrl+f")
        s.display.type_text("absent", wid=self.wid)
        self.count("No matches")
        s.display.type_text("", wid=self.wid)
        self.press("ctrl+a", "BackSpace")
        s.display.type_text("needle", wid=self.wid)
        self.count("3 matches")
        self.press("Escape")
        self.bar_open(False)
        # The page has the keys again, and the match stays selected.
        self.assertEqual(self.probe()["path"], "/third")
        self.assertEqual(self.width_after("ctrl+0"), WIDTH)
        # F3 with the bar closed opens it on the same text.
        self.press("F3")
        self.bar_open(True)
        self.count("3 matches")
        self.press("Escape")
        self.bar_open(False)

    def print_dialog(self):
        s = self.s
        # No developer tools: these keys open nothing, which the print
        # dialog that comes after them shows.
        self.press("F12")
        self.press("ctrl+shift+i")
        self.press("ctrl+p")
        pid = self.app.pid

        def opened():
            return set(s.display.find_windows(pid=pid)) - {self.wid}
        dialogs = shell.wait_for(opened, "the print dialog")
        self.assertEqual([s.display.window_name(w) for w in dialogs], ["Print"])
        dialog = dialogs.pop()
        s.screenshot("print-dialog")
        s.display.close_window(dialog)
        shell.wait_for(lambda: not opened(), "the print dialog gone")


if __name__ == "__main__":
    velmor_e2e.main()
