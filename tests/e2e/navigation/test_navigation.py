"""How the real window judges and hands off navigations: frames load what
they load and hand nothing off, links and forms aimed at a frame load there,
other programs' addresses reach their program once while the page stays,
a refused navigation is handed off once whatever road it takes, and responses
the webview cannot show are saved as downloads."""

import unittest

import velmor_e2e
from velmor_e2e.shell import launch, wait_for, revealed_paths

HOST = velmor_e2e.PRODUCT_HOST

HEAD = """<!doctype html><html><head><meta charset="utf-8"><script src="/__harness.js"></script>
<style>a, button { display: block; width: 260px; height: 36px; margin: 4px; }
iframe { width: 300px; height: 60px; }</style></head><body>"""

# Every page that stays says so: one token per document, an alive button that
# answers with it, and the centres of its links and buttons.
TAIL = """<button id="alive" onclick="__report('alive', { token: token, location: location.href })">alive</button>
<script>
var token = Math.random().toString(36).slice(2);
var centers = {};
document.querySelectorAll('a[id], button[id]').forEach(function (el) { centers[el.id] = __center(el); });
__report('token', token);
__report('centers', centers);
</script></body></html>"""

FRAMED = """<!doctype html><script src="/__harness.js"></script><p>NAME</p>
<script>__report('NAME', { framed: window !== window.top, name: window.name, location: location.href });</script>"""


def page(body):
    return HEAD + body + TAIL


def framed(name):
    return FRAMED.replace("NAME", name)


def redirect(to):
    return velmor_e2e.Response(b"", 302, {"Location": to}, "text/plain")


class Case(unittest.TestCase):
    def click(self, s, wid, centers, element):
        before = len(s.handler.calls())
        s.display.click_css(wid, centers[element])
        return before

    def assert_page_stayed(self, s, wid, centers, token):
        """The same document still answers: never reloaded, never replaced."""
        after = len(s.web.results_named("alive"))
        s.display.click_css(wid, centers["alive"])
        alive = s.web.wait_result("alive", after=after)
        self.assertEqual(alive, {"token": token, "location": f"https://{HOST}/"})
        self.assertEqual(s.web.results_named("token"), [token])

    def control(self, s, wid, centers):
        """A main-frame mailto: click whose one hand-off comes after anything
        that the steps before it could have launched."""
        before = self.click(s, wid, centers, "control")
        self.assertEqual(s.handler.wait_call(after=before), ["mailto:control@velmor.ai"])

    def finish(self, s, app, wid):
        s.display.close_window(wid)
        self.assertEqual(app.wait(20), 0)


CONTROL = '<a id="control" href="mailto:control@velmor.ai">control</a>'


class Frames(Case):
    AD = ("<!doctype html><script src='/__harness.js'></script>"
          + "".join(f"<iframe src='zoommtg://other.test/ad?n={n}'></iframe>" for n in range(10))
          + "<iframe src='mailto:ad@other.test'></iframe><iframe src='tel:+4900000'></iframe>"
          + "<iframe src='zoommtg:ad'></iframe>"
          + "<script>__report('ad', { framed: window !== window.top, origin: String(self.origin) });</script>")
    BODY = ("".join(f"<iframe src='zoommtg://other.test/join?n={n}'></iframe>" for n in range(5))
            + "".join(f"<iframe src='zoommtg:join?n={n}'></iframe>" for n in range(5))
            + "<iframe src='zoommtg://velmor.ai/join'></iframe>"
            + "<iframe src='mailto:frame@velmor.ai'></iframe><iframe src='tel:+4912345'></iframe>"
            + "<iframe src='smb://other.test/share'></iframe><iframe src='velmor://velmor.ai/x'></iframe>"
            + "<iframe src='ftp://other.test/file'></iframe>"
            + "<iframe sandbox='allow-scripts' src='https://other.test/ad'></iframe>"
            + "<iframe src='/bounce'></iframe><iframe src='https://other.test/plain'></iframe>"
            + CONTROL)

    def test_frames_load_or_fail_in_place_and_hand_nothing_off(self):
        pages = {"/": page(self.BODY)}
        with velmor_e2e.Session("navigation-frames", pages=pages) as s:
            s.web.add("/ad", self.AD, host="other.test")
            s.web.add("/bounce", redirect("https://other.test/bounced"))
            s.web.add("/bounced", framed("bounced"), host="other.test")
            s.web.add("/plain", framed("plain"), host="other.test")
            app, wid = launch(s)
            centers = s.web.wait_result("centers")
            token = s.web.wait_result("token")
            # Off-host frames, a sandboxed one and a redirected one included,
            # load where they are.
            self.assertEqual(s.web.wait_result("ad"), {"framed": True, "origin": "null"})
            self.assertEqual(s.web.wait_result("bounced")["location"], "https://other.test/bounced")
            self.assertTrue(s.web.wait_result("plain")["framed"])
            self.control(s, wid, centers)
            self.assertEqual(s.handler.calls(), [["mailto:control@velmor.ai"]])
            self.assert_page_stayed(s, wid, centers, token)
            s.screenshot("frames")
            self.finish(s, app, wid)


class FrameTargets(Case):
    BODY = """<iframe name="pay"></iframe>
<form method="POST" action="https://other.test/3ds" target="pay">
<input type="hidden" name="card" value="4111 1111"><button id="pay-button">Pay</button></form>
<iframe name="article"></iframe>
<a id="article-link" target="article" href="https://other.test/article?id=7">article</a>
<iframe name="mail"></iframe>
<a id="framed-mail" target="mail" href="mailto:framed@velmor.ai">mail in a frame</a>
""" + CONTROL

    def test_a_form_or_link_aimed_at_a_frame_loads_in_that_frame(self):
        with velmor_e2e.Session("navigation-frame-targets", pages={"/": page(self.BODY)}) as s:
            s.web.add("/3ds", framed("3ds"), host="other.test")
            s.web.add("/article", framed("article"), host="other.test")
            app, wid = launch(s)
            centers = s.web.wait_result("centers")
            token = s.web.wait_result("token")

            s.display.click_css(wid, centers["pay-button"])
            self.assertEqual(s.web.wait_result("3ds"),
                             {"framed": True, "name": "pay", "location": "https://other.test/3ds"})
            posted = s.web.requests_for("/3ds", host="other.test")
            self.assertEqual([(r.method, r.body) for r in posted], [("POST", b"card=4111+1111")])

            s.display.click_css(wid, centers["article-link"])
            self.assertEqual(s.web.wait_result("article"),
                             {"framed": True, "name": "article", "location": "https://other.test/article?id=7"})

            # A frame's address of another program fails in the frame.
            s.display.click_css(wid, centers["framed-mail"])
            self.control(s, wid, centers)
            self.assertEqual(s.handler.calls(), [["mailto:control@velmor.ai"]])
            self.assert_page_stayed(s, wid, centers, token)
            self.finish(s, app, wid)


class OtherPrograms(Case):
    BODY = """<a id="mail" href="mailto:support@velmor.ai">mail</a>
<a id="tel" href="tel:+4912345">call</a>
<a id="zoom" href="zoommtg://velmor.ai/join?x=1">meeting</a>
<button id="scripted" onclick="location.href = 'mailto:script@velmor.ai'">scripted mail</button>
<a id="mail-again" href="mailto:support@velmor.ai">mail again</a>"""

    def test_the_page_stays_and_the_address_reaches_its_program_once(self):
        cases = [("mail", "mailto:support@velmor.ai"), ("tel", "tel:+4912345"),
                 ("zoom", "zoommtg://velmor.ai/join?x=1"), ("scripted", "mailto:script@velmor.ai"),
                 ("mail-again", "mailto:support@velmor.ai")]
        with velmor_e2e.Session("navigation-other-programs", pages={"/": page(self.BODY)}) as s:
            app, wid = launch(s)
            centers = s.web.wait_result("centers")
            token = s.web.wait_result("token")
            for element, address in cases:
                with self.subTest(element=element):
                    before = self.click(s, wid, centers, element)
                    self.assertEqual(s.handler.wait_call(after=before), [address])
            self.assert_page_stayed(s, wid, centers, token)
            self.assertEqual(s.handler.calls(), [[address] for _, address in cases])
            s.screenshot("other-programs")
            self.finish(s, app, wid)


class Redirects(Case):
    BODY = """<a id="out" href="/out">product link, off-host redirect</a>
<button id="scripted-out" onclick="location.href = '/out-scripted'">scripted, off-host redirect</button>
<button id="direct" onclick="location.href = 'https://other.test/direct'">scripted, off host</button>
<button id="bounce" onclick="location.href = 'https://other.test/bounce'">scripted, off host, redirected back</button>
<form action="https://other.test/search"><input type="hidden" name="q" value="a b">
<button id="search">off-host search</button></form>
""" + CONTROL + """<a id="hop" href="/hop">product link, subdomain redirect</a>"""

    def test_a_refused_navigation_is_handed_off_once(self):
        with velmor_e2e.Session("navigation-redirects", pages={"/": page(self.BODY)}) as s:
            s.web.add("/out", redirect("https://other.test/landed?from=link"))
            s.web.add("/out-scripted", redirect("https://other.test/landed?from=script"))
            s.web.add("/hop", redirect(f"https://a.{HOST}/landing"))
            s.web.add("/landing", framed("landing"), host=f"a.{HOST}")
            s.web.add("/bounce", redirect(f"https://{HOST}/back"), host="other.test")
            app, wid = launch(s)
            centers = s.web.wait_result("centers")
            token = s.web.wait_result("token")
            handed = []
            for element, address in [("out", "https://other.test/landed?from=link"),
                                     ("scripted-out", "https://other.test/landed?from=script"),
                                     ("direct", "https://other.test/direct"),
                                     ("bounce", "https://other.test/bounce"),
                                     ("search", "https://other.test/search?q=a+b")]:
                with self.subTest(element=element):
                    before = self.click(s, wid, centers, element)
                    self.assertEqual(s.handler.wait_call(after=before), [address])
                    handed.append([address])
            self.control(s, wid, centers)
            self.assertEqual(s.handler.calls(), handed + [["mailto:control@velmor.ai"]])
            # A redirect's hop, and a link's or a form's address, is refused
            # before it is asked for; a script's address only at its first hop.
            self.assertEqual(s.web.requests_for("/landed", host="other.test"), [])
            self.assertEqual(s.web.requests_for("/search", host="other.test"), [])
            self.assertEqual(s.web.requests_for("/back"), [])
            self.assert_page_stayed(s, wid, centers, token)

            s.display.click_css(wid, centers["hop"])
            self.assertEqual(s.web.wait_result("landing")["location"], f"https://a.{HOST}/landing")
            self.assertEqual(len(s.handler.calls()), len(handed) + 1)
            self.finish(s, app, wid)


class Downloads(Case):
    CONTENT = bytes(range(256)) * 40
    BODY = """<a id="zip" href="/files/archive.zip">zip</a>
<a id="bin" href="/files/data.bin?v=2">octet stream</a>
<a id="missing" href="/files/missing.bin">missing</a>
<button id="blob" onclick="location.href = window.URL.createObjectURL(new Blob([new Uint8Array([80, 75, 3, 4])],
  { type: 'application/zip' }))">blob</button>
<button id="data" onclick="location.href = 'data:application/octet-stream;base64,AAECAw=='">data</button>
<button id="frame" onclick="var f = document.createElement('iframe'); f.src = '/files/framed.zip';
  document.body.appendChild(f)">frame</button>"""

    def test_a_response_the_webview_cannot_show_is_saved_and_revealed(self):
        content = self.CONTENT
        with velmor_e2e.Session("navigation-downloads", pages={"/": page(self.BODY)}) as s:
            s.web.add("/files/archive.zip", velmor_e2e.Response(content, 200, {}, "application/zip"))
            s.web.add("/files/data.bin", velmor_e2e.Response(content[::-1], 200, {}, "application/octet-stream"))
            s.web.add("/files/framed.zip", velmor_e2e.Response(content[:100], 200, {}, "application/zip"))
            s.web.add("/files/missing.bin", velmor_e2e.Response(b"no such file", 404, {}, "application/octet-stream"))
            app, wid = launch(s)
            centers = s.web.wait_result("centers")
            token = s.web.wait_result("token")
            folder = s.profile.downloads
            steps = [("missing", None, None), ("zip", "archive.zip", content), ("bin", "data.bin", content[::-1]),
                     ("blob", "velmor-download", bytes([80, 75, 3, 4])),
                     ("data", "velmor-download (2)", bytes([0, 1, 2, 3])), ("frame", "framed.zip", content[:100])]
            saved = []
            for element, name, expected in steps:
                with self.subTest(element=element):
                    s.display.click_css(wid, centers[element])
                    if name is None:
                        s.web.wait_request("/files/missing.bin")
                        continue
                    wait_for(lambda: (folder / name).exists() and (folder / name).read_bytes() == expected, name)
                    saved.append(name)
                    wait_for(lambda: len(s.file_manager.calls()) >= len(saved), f"the reveal of {name}")
                    self.assertEqual(revealed_paths(s)[-1], folder / name)
            # An error answer is no file: the 404 came first, and nothing of it
            # was saved by the time every later file was.
            self.assertEqual(sorted(p.name for p in folder.iterdir()), sorted(saved))
            self.assert_page_stayed(s, wid, centers, token)
            self.assertEqual(s.handler.calls(), [])
            self.finish(s, app, wid)


if __name__ == "__main__":
    velmor_e2e.main()
