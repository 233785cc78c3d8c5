"""Pages that ask for a new window get one, as in the product's engine: a
sign-in popup on another site, opened by a real click, sized and placed by
its features and titled by its page, talks with its opener both ways and
closes itself; a popup of the product's own address shares the profile's
cookies but no page call of it is answered, opens a popup of its own after a
click in it and closes as any window does; a frame of another origin opens
one only after a click of its own (not with a gesture the product's message
carried to it), and what it opened saves nothing and opens nothing without a
click in it, while a click there activates no frame of the window; closing
the window with popups open ends the program with 0."""

import json
import os
import unittest
from pathlib import Path

import velmor_e2e
from velmor_e2e.shell import launch, wait_for, revealed_paths

HOST = velmor_e2e.PRODUCT_HOST
SITE = "other.test"
EVIL = "evil.example"
IDENTIFIER = os.environ.get("VELMOR_IDENTIFIER", "ai.velmor.desktop.shell")

HEAD = '<!doctype html><html><head><meta charset="utf-8"><title>TITLE</title><script src="/__harness.js"></script>'
STYLE = ("<style>html, body { margin: 0; } button, iframe { display: block; width: 300px; height: 60px;"
         " margin: 6px; border: 0; }</style></head><body>")


def page(title, body, script):
    return (HEAD.replace("TITLE", title) + STYLE + body +
            "<script>var centers = {};\n"
            "document.querySelectorAll('[id]').forEach(function (el) { centers[el.id] = __center(el); });\n"
            + script + "</script></body></html>")


PRODUCT = page("product", f"""
<button id="signin">Sign in with Other</button>
<button id="own">Open an own popup</button>
<iframe id="stranger" src="https://{EVIL}/frame"></iframe>
<iframe id="unnamed" src="https://{EVIL}/unnamed"></iframe>""", """
document.cookie = 'seen=yes; Secure; SameSite=Lax; Max-Age=600';
var signin = null;
window.addEventListener('message', function (e) {
  if (e.origin !== 'https://SITE') return;
  if (e.data === 'ready') e.source.postMessage({ nonce: 'n-42' }, 'https://SITE');
  else __report('signed-in', { data: e.data, from_popup: e.source === signin });
});
document.getElementById('signin').addEventListener('click', function () {
  // A message to the stranger's frame in the click: WebKit may carry the
  // click's gesture with it, the product's engine does not.
  document.getElementById('stranger').contentWindow.postMessage('open-now', '*');
  document.getElementById('unnamed').contentWindow.postMessage('open-now', '*');
  signin = window.open('https://SITE/signin', 'signin', 'popup,width=480,height=360,left=120,top=90');
  __report('opened', signin !== null);
});
document.getElementById('own').addEventListener('click', function () {
  __report('own-opened', window.open('/own-popup', '_blank', 'popup,width=400,height=300') !== null);
});
function call(name) {
  return window.__VELMOR__.invoke('plugin:app|version').then(function (v) { __report(name, ['ok', v]); },
                                                               function (e) { __report(name, ['refused', String(e)]); });
}
call('main-call');
__report('centers', centers);
""".replace("SITE", SITE))

SIGNIN = page("Sign in to Other", '<button id="finish">Finish sign-in</button>', """
var nonce = null;
window.addEventListener('message', function (e) {
  if (e.origin === 'https://HOST' && e.data && e.data.nonce) {
    nonce = e.data.nonce;
    __report('nonce', nonce);
  }
});
window.opener.postMessage('ready', 'https://HOST');
document.getElementById('finish').addEventListener('click', function () {
  window.opener.postMessage({ user: 'alice', nonce: nonce }, 'https://HOST');
  window.close();
});
__report('signin-page', { centers: centers, inner: [innerWidth, innerHeight], screen: [screenX, screenY],
                          bridge: typeof window.__VELMOR__ });
""".replace("HOST", HOST))

# A link aimed at a new window: in the window the opener's script sends it to
# the default browser; in a popup, which runs none of the window's scripts, it
# opens a popup.
OWN_POPUP = page("Own popup", '<a id="nest" target="_blank" href="/nested" style="display:block;height:40px">nest</a>',
                 """
__report('own-popup', { cookie: document.cookie, opener: window.opener && window.opener.location.href,
                        bridge: typeof window.__VELMOR__ });
__report('own-popup-centers', centers);
addEventListener('resize', function () { __report('own-popup-width', innerWidth); });
""")

# The stranger's frame: a popup on its own at load, one on the product's
# message, and one after its own click.
FRAME = page("frame", '<button id="b">stranger</button>', """
__report('frame-unclicked', window.open('https://EVIL/pop?when=load', '_blank') !== null);
window.addEventListener('message', function (e) {
  if (e.data === 'open-now') __report('frame-messaged', window.open('https://EVIL/pop?when=message') !== null);
});
// Its popup has no opener, so it runs the window's scripts, whose reports of
// input reach the window's channel.
document.getElementById('b').addEventListener('click', function () {
  window.open('https://EVIL/pop?when=click', 'evil', 'noopener,width=500,height=400');
  __report('frame-clicked', true);
  var poll = setInterval(function () {
    fetch('/frame-stage').then(function (r) { return r.text(); }).then(function (stage) {
      if (stage !== 'grab') return;
      clearInterval(poll);
      var f = document.createElement('iframe');
      f.src = '/file.bin?name=frame';
      document.body.appendChild(f);
    });
  }, 100);
});
__report('frame-ready', true);
""".replace("EVIL", EVIL))

# The same stranger sending no referrer, so that WebKit does not say who asks.
UNNAMED = page("unnamed", '<meta name="referrer" content="no-referrer">', """
window.addEventListener('message', function (e) {
  if (e.data === 'open-now') __report('unnamed-messaged', window.open('https://EVIL/pop?when=unnamed') !== null);
});
__report('unnamed-ready', true);
""".replace("EVIL", EVIL))

# What the stranger opened: a blob download and a popup of its own without a
# click, a frame of a third site that downloads at load and after the click,
# one download per click, and one more without a click once the test says so.
EVIL_POPUP = page("Evil popup", f'<button id="b">evil</button><iframe id="inner" src="https://{SITE}/inner"></iframe>', """
function grab(name) {
  var f = document.createElement('iframe');
  f.style.display = 'none';
  f.src = '/file.bin?name=' + name;
  document.body.appendChild(f);
}
var a = document.createElement('a');
a.href = URL.createObjectURL(new Blob(['blob of a stranger']));
a.download = 'blob.bin';
document.body.appendChild(a);
a.click();
__report('evil-unclicked', window.open('https://EVIL/pop?when=nested') !== null);
document.getElementById('b').addEventListener('click', function () {
  grab('clicked');
  document.getElementById('inner').contentWindow.postMessage('grab', '*');
  var poll = setInterval(function () {
    fetch('/stage').then(function (r) { return r.text(); }).then(function (stage) {
      if (stage !== 'late') return;
      clearInterval(poll);
      grab('late');
    });
  }, 100);
});
__report('evil-popup', { centers: centers });
""".replace("EVIL", EVIL).replace("SITE", SITE))

INNER = page("inner", "", """
function grab(name) {
  var f = document.createElement('iframe');
  f.src = '/file.bin?name=' + name;
  document.body.appendChild(f);
}
grab('inner-load');
window.addEventListener('message', function () {
  grab('inner-click');
  // The popup's click, carried here by its message, is not this frame's.
  __report('inner-opened', window.open('https://SITE/x') !== null);
});
""".replace("SITE", SITE))


def octets(request):
    name = request.query.get("name", ["x"])[0]
    return velmor_e2e.Response(f"file {name}".encode(), 200,
                               {"Content-Disposition": f'attachment; filename="{name}.bin"'},
                               "application/octet-stream")


def file_requests(s, name, host=EVIL):
    return [r for r in s.web.requests_for("/file.bin", host=host) if r.query.get("name") == [name]]


class Popups(unittest.TestCase):
    def test_popups(self):
        pages = {"/": PRODUCT, "/own-popup": OWN_POPUP, "/nested": "<title>Nested</title>nested"}
        with velmor_e2e.Session("popups", pages=pages, wm=True) as s:
            s.web.add("/signin", SIGNIN, host=SITE)
            s.web.add("/frame", FRAME, host=EVIL)
            s.web.add("/unnamed", UNNAMED, host=EVIL)
            s.web.add("/pop", EVIL_POPUP, host=EVIL)
            s.web.add("/inner", INNER, host=SITE)
            stage, frame_stage = ["wait"], ["wait"]
            s.web.add("/stage", lambda request: velmor_e2e.Response(stage[0].encode(), 200, {}, "text/plain"),
                      host=EVIL)
            s.web.add("/frame-stage",
                      lambda request: velmor_e2e.Response(frame_stage[0].encode(), 200, {}, "text/plain"), host=EVIL)
            for host in (EVIL, SITE):
                s.web.add("/file.bin", octets, host=host)
            app, wid = launch(s)
            centers = s.web.wait_result("centers")
            self.assertEqual(s.web.wait_result("main-call"), ["ok", "1.1.2"])
            s.web.wait_result("frame-ready")
            s.web.wait_result("unnamed-ready")
            self.assertFalse(s.web.wait_result("frame-unclicked"))

            # A real click opens the sign-in popup, placed and sized by its
            # features and titled by its page; the two talk both ways.
            s.display.click_css(wid, centers["signin"])
            self.assertTrue(s.web.wait_result("opened"))
            popup = s.display.wait_window(name="^Sign in to Other$")
            state = s.web.wait_result("signin-page")
            self.assertEqual(state["inner"], [480, 360])
            self.assertEqual(state["screen"], [120, 90])
            self.assertEqual(state["bridge"], "undefined")
            geometry = wait_for(lambda: (lambda g: g if (g.width, g.height) == (480, 360) else None)(
                s.display.geometry(popup)), "the popup's size")
            left, _, top, _ = s.display.frame_extents(popup)
            self.assertEqual((geometry.x - left, geometry.y - top), (120, 90))
            self.assertEqual(s.web.wait_result("nonce"), "n-42")
            # The click's gesture, carried by a message to the stranger's frame, opens nothing there.
            self.assertFalse(s.web.wait_result("frame-messaged"))
            self.assertFalse(s.web.wait_result("unnamed-messaged"))

            s.display.click_css(popup, state["centers"]["finish"])
            self.assertEqual(s.web.wait_result("signed-in"),
                             {"data": {"user": "alice", "nonce": "n-42"}, "from_popup": True})
            wait_for(lambda: not s.display.find_windows(name="^Sign in to Other$"), "the popup's end")

            # A popup of the product's own address: the same profile, no page bridge.
            s.display.click_css(wid, centers["own"])
            self.assertTrue(s.web.wait_result("own-opened"))
            own = s.web.wait_result("own-popup")
            self.assertEqual(own, {"cookie": "seen=yes", "opener": f"https://{HOST}/", "bridge": "undefined"})
            self.assertEqual(s.web.requests_for("/own-popup")[0].header("Cookie"), "seen=yes")
            own_wid = s.display.wait_window(name="^Own popup$")
            wait_for(lambda: (s.display.geometry(own_wid).width, s.display.geometry(own_wid).height) == (400, 300),
                     "the own popup's size")
            # The popup has the browser keys: Ctrl+plus zooms it, not the window.
            s.display.key("ctrl+plus", wid=own_wid)
            self.assertIn(s.web.wait_result("own-popup-width"), (363, 364))
            # A popup opens one of its own after a click in it, and the user
            # closes it as any window; the others stay.
            s.display.click_css(own_wid, s.web.wait_result("own-popup-centers")["nest"])
            s.display.wait_window(name="^Nested$")
            self.assertEqual(s.handler.calls(), [])
            s.display.close_window(own_wid)
            wait_for(lambda: not s.display.find_windows(name="^Own popup$"), "the own popup's end")
            self.assertTrue(s.display.find_windows(name="^Nested$"))

            # The stranger's frame opens a popup after its own click; what it
            # opened saves nothing and opens nothing without a click in it,
            # and a click there activates no frame of the window, though that
            # popup, opened without an opener, reports it on the window's channel.
            s.display.click_css(wid, centers["stranger"])
            self.assertTrue(s.web.wait_result("frame-clicked"))
            evil = s.web.wait_result("evil-popup")
            evil_wid = s.display.wait_window(name="^Evil popup$")
            self.assertFalse(s.web.wait_result("evil-unclicked"))
            wait_for(lambda: file_requests(s, "inner-load", SITE), "the inner frame's download request")
            s.display.click_css(evil_wid, evil["centers"]["b"])
            # At once, while an activation would still live: the window's
            # stranger frame, which had its click long ago, downloads.
            frame_stage[0] = "grab"
            wait_for(lambda: s.file_manager.calls(), "a reveal")
            for name, host in (("inner-click", SITE), ("frame", EVIL)):
                wait_for(lambda: file_requests(s, name, host), f"the request of {name}")
            self.assertFalse(s.web.wait_result("inner-opened"))
            stage[0] = "late"
            wait_for(lambda: file_requests(s, "late"), "the late download's request")
            self.assertEqual([r.query["when"] for r in s.web.requests_for("/pop", host=EVIL)], [["click"]])
            s.screenshot("popups")

            # Closing the window with popups open ends the program.
            s.display.close_window(wid)
            self.assertEqual(app.wait(20), 0)
            self.assertEqual(s.display.find_windows(name="^(Evil popup|Nested)$"), [])
            # The window state knows the window alone.
            state_file = Path(s.profile.config) / IDENTIFIER / ".window-state.json"
            self.assertEqual(list(json.loads(state_file.read_text())), ["main"])
            # Of the popup's downloads only the one its click allowed was saved.
            saved = sorted(s.profile.downloads.iterdir())
            self.assertEqual([p.read_bytes() for p in saved], [b"file clicked"])
            self.assertEqual(revealed_paths(s), saved)


if __name__ == "__main__":
    velmor_e2e.main()
