"""What a frame of another origin gets from the real window, with real
clicks: no download without a click in it and one per click, no sandboxed
download at all, at most one hand-off to another program per click, and page
calls refused before their bodies leave the page; the product's own page,
links, frames and calls keep what they had."""

import contextlib
import unittest

import velmor_e2e
from velmor_e2e.shell import launch, finish, wait_for, revealed_paths

HOST = velmor_e2e.PRODUCT_HOST
STRANGER = "other.test"

# A frame that is one big button, so that the centre of its element on the
# product page is a click on that button.
BUTTON_FRAME = """<!doctype html><html><head><meta charset="utf-8"><script src="/__harness.js"></script>
<style>html, body { margin: 0; height: 100%; } button { width: 100%; height: 100%; }</style></head>
<body><button id="b">BUTTON</button><script>SCRIPT</script></body></html>"""

FRAMES_CSS = "iframe { display: block; width: 300px; height: 80px; border: 0; margin: 6px; }"


def button_frame(script):
    return BUTTON_FRAME.replace("SCRIPT", script)


def product_page(body, script=""):
    return f"""<!doctype html><html><head><meta charset="utf-8"><script src="/__harness.js"></script>
<style>{FRAMES_CSS} button.own {{ display: block; width: 260px; height: 40px; margin: 6px; }}</style></head><body>
{body}
<script>
var centers = {{}};
document.querySelectorAll('[id]').forEach(function (el) {{ centers[el.id] = __center(el); }});
__report('centers', centers);
{script}
</script></body></html>"""


def octets(text=b"echo owned\n"):
    return velmor_e2e.Response(text, 200, {}, "application/octet-stream")


def folder_names(folder):
    return sorted(p.name for p in folder.iterdir())


# Frames it adds to itself (`n` of them, each at `path?n=`), for downloads.
ADD_FRAMES = """function addFrames(path, n, policy) {
  for (var i = 0; i < n; i++) {
    var f = document.createElement('iframe');
    if (policy) f.referrerPolicy = policy;
    f.style.display = 'none';
    f.src = path + (n > 1 ? '?n=' + i : '');
    document.body.appendChild(f);
  }
}"""


class FrameDownloads(unittest.TestCase):
    # With no click anywhere: thirty frames of a download, dotfiles served as
    # octets (one with no referrer), a blob anchor, a frame of the product's
    # own address. Then it tells the product page, which saves three files.
    UNCLICKED = button_frame(ADD_FRAMES + """
addFrames('/spam.bin', 30);
addFrames('/dot/.bash_profile', 1);
addFrames('/dot/.gitconfig', 1, 'no-referrer');
addFrames('https://HOST/files/own.bin', 1);
var a = document.createElement('a');
a.href = URL.createObjectURL(new Blob(['blob of a stranger']));
a.download = 'blob.bin';
document.body.appendChild(a);
a.click();
parent.postMessage('stranger-done', '*');
""".replace("HOST", HOST))
    # Each real click: three downloads, of which one is saved.
    CLICKED = button_frame(ADD_FRAMES + """
var clicks = 0;
document.getElementById('b').addEventListener('click', function () {
  addFrames('/clicked.bin', 3);
  __report('stranger-clicked', ++clicks);
});
__report('stranger-ready', true);
""")
    # The product's own sandboxed frame without allow-downloads, clicked.
    SANDBOXED = button_frame(ADD_FRAMES + """
addFrames('/files/sandboxed.bin', 1);
document.getElementById('b').addEventListener('click', function () {
  addFrames('/files/sandboxed.bin', 2);
  var a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob(['sandboxed blob']));
  a.download = 'sandboxed-blob.bin';
  document.body.appendChild(a);
  a.click();
  parent.postMessage('sandboxed-clicked', '*');
});
""")
    OWN_FRAMES = ADD_FRAMES + """
document.getElementById('own').addEventListener('click', function () { addFrames('/files/own.bin', 3); });
window.addEventListener('message', function (e) {
  if (e.data === 'stranger-done') addFrames('/files/own.bin', 3);
  if (e.data === 'sandboxed-clicked') __report('sandboxed-clicked', true);
});"""
    OWN = '<button class="own" id="own">three downloads</button>'

    @contextlib.contextmanager
    def session(self, name, hostile):
        pages = {"/": product_page(f'<iframe id="stranger" src="https://{STRANGER}/hostile"></iframe>'
                                   '<iframe id="sandboxed" sandbox="allow-scripts" src="/sandboxed"></iframe>'
                                   + self.OWN, self.OWN_FRAMES),
                 "/sandboxed": self.SANDBOXED,
                 "/files/own.bin": octets(b"own"), "/files/sandboxed.bin": octets(b"sandboxed")}
        with velmor_e2e.Session(name, pages=pages) as s:
            for path in ("/spam.bin", "/dot/.bash_profile", "/dot/.gitconfig", "/clicked.bin"):
                s.web.add(path, octets(), host=STRANGER)
            s.web.add("/hostile", hostile, host=STRANGER)
            yield s

    def assert_saved(self, s, names):
        folder = s.profile.downloads
        self.assertEqual(folder_names(folder), sorted(names))
        self.assertEqual(sorted(revealed_paths(s)), sorted(folder / name for name in names))
        self.assertFalse((s.profile.home / ".bash_profile").exists())
        self.assertFalse((s.profile.home / ".gitconfig").exists())

    def test_a_stranger_frame_saves_nothing_without_a_click(self):
        with self.session("frames-downloads-unclicked", self.UNCLICKED) as s:
            app, wid = launch(s)
            wait_for(lambda: len(s.web.requests_for("/spam.bin", host=STRANGER)) == 30, "thirty requests of the frames")
            for route in ("/dot/.bash_profile", "/dot/.gitconfig"):
                s.web.wait_request(route, host=STRANGER)
            # The product's own frames, added once the stranger's are, save as ever.
            wait_for(lambda: len(s.file_manager.calls()) >= 3, "the product's three reveals")
            finish(self, s, app, wid)
            self.assert_saved(s, ["own.bin", "own (2).bin", "own (3).bin"])
            self.assertEqual((s.profile.downloads / "own.bin").read_bytes(), b"own")

    def test_each_click_in_a_stranger_frame_allows_one_download_and_a_sandboxed_frame_none(self):
        with self.session("frames-downloads-clicked", self.CLICKED) as s:
            app, wid = launch(s)
            centers = s.web.wait_result("centers")
            s.web.wait_result("stranger-ready")
            for n in (1, 2):
                s.display.click_css(wid, centers["stranger"])
                self.assertEqual(s.web.wait_result("stranger-clicked", after=n - 1), n)
                wait_for(lambda: len(s.web.requests_for("/clicked.bin", host=STRANGER)) == 3 * n,
                         "the clicked frames' requests")
                s.file_manager.wait_call(after=n - 1)

            s.display.click_css(wid, centers["sandboxed"])
            s.web.wait_result("sandboxed-clicked")
            s.display.click_css(wid, centers["own"])
            wait_for(lambda: len(s.file_manager.calls()) >= 5, "the product's three reveals")
            finish(self, s, app, wid)
            self.assert_saved(s, ["clicked.bin", "clicked (2).bin", "own.bin", "own (2).bin", "own (3).bin"])
            self.assertEqual((s.profile.downloads / "clicked (2).bin").read_bytes(), b"echo owned\n")


class HandOffs(unittest.TestCase):
    # After one real click, the frame sends the window to other programs in a
    # loop for two seconds, and again 1, 5 and 10 s after the click.
    HOSTILE = button_frame("""
var n = 0;
function away() {
  n++;
  top.location = n % 3 === 0 ? 'https://evil.example/away?n=' + n
               : n % 3 === 1 ? 'zoommtg:loop?n=' + n : 'zoommtg://other.test/loop?n=' + n;
}
document.getElementById('b').addEventListener('click', function () {
  var loop = setInterval(away, 40);
  setTimeout(function () { clearInterval(loop); }, 2000);
  [1000, 5000, 10000].forEach(function (ms) { setTimeout(away, ms); });
  setTimeout(function () { __report('loop-done', n); }, 10500);
});
// Without a click nothing leaves either.
for (var i = 0; i < 5; i++) { try { top.location = 'zoommtg:unclicked?n=' + i; } catch (e) {} }
__report('stranger-ready', true);
""")
    BODY = f"""<iframe id="stranger" src="https://{STRANGER}/hostile"></iframe>
<a class="own" id="link" href="zoommtg:join" style="display:block;width:260px;height:40px">join</a>
<button class="own" id="later">open after a fetch</button>"""
    SCRIPT = """
document.getElementById('later').addEventListener('click', async function () {
  await (await fetch('/slow')).text();
  location.href = 'https://other.test/after-fetch';
});"""

    def test_one_click_in_a_stranger_frame_hands_off_at_most_once(self):
        pages = {"/": product_page(self.BODY, self.SCRIPT),
                 "/slow": velmor_e2e.Response(b"ok", 200, {}, "text/plain", delay=1.0)}
        with velmor_e2e.Session("frames-hand-offs", pages=pages) as s:
            s.web.add("/hostile", self.HOSTILE, host=STRANGER)
            s.web.add("/away", "<p>away</p>", host="evil.example")
            app, wid = launch(s)
            centers = s.web.wait_result("centers")
            s.web.wait_result("stranger-ready")

            s.display.click_css(wid, centers["stranger"])
            self.assertGreaterEqual(s.web.wait_result("loop-done", timeout=30), 40)
            from_stranger = s.handler.calls()
            self.assertLessEqual(len(from_stranger), 1, from_stranger)
            for args in from_stranger:
                self.assertRegex(args[0], r"(loop|away)\?n=\d+$")

            # The product's link, clicked three times: three launches.
            before = len(s.handler.calls())
            for n in range(3):
                s.display.click_css(wid, centers["link"])
                s.handler.wait_call(after=before + n)
            # Its button that awaits a fetch, then leaves: one hand-off.
            s.display.click_css(wid, centers["later"])
            s.handler.wait_call(after=before + 3)
            # A control after everything: nothing else came in between.
            s.display.click_css(wid, centers["link"])
            s.handler.wait_call(after=before + 4)
            self.assertEqual(s.handler.calls()[before:],
                             [["zoommtg:join"]] * 3 + [["https://other.test/after-fetch"], ["zoommtg:join"]])
            finish(self, s, app, wid)


class RefusedCalls(unittest.TestCase):
    SIZE = 200 * 1024 * 1024
    # Four calls of 200 MB, one after another, each refused.
    HOSTILE = button_frame("""
(async function () {
  var data = 'A'.repeat(SIZE);
  var answers = [];
  for (var i = 0; i < 4; i++) {
    try {
      await window.__VELMOR__.invoke('save_download', { name: 'big.bin', data: data });
      answers.push('saved');
    } catch (e) {
      answers.push(e);
    }
    __report('stranger-answer', i);
  }
  data = null;
  __report('stranger-answers', answers);
})();
""".replace("SIZE", str(SIZE)))
    SCRIPT = """
(async function () {
  var saved = [];
  for (var i = 0; i < 20; i++) {
    saved.push(await window.__VELMOR__.invoke('save_download', { name: 'own-' + i + '.txt', data: btoa('own ' + i) }));
    await new Promise(function (r) { setTimeout(r, 100); });
  }
  __report('own-saved', saved.length);
})();"""

    @staticmethod
    def peak_kib(pid):
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        raise AssertionError("no VmHWM")

    def test_a_stranger_frames_big_calls_never_reach_the_window_process(self):
        pages = {"/": product_page(f'<iframe id="stranger" src="https://{STRANGER}/hostile"></iframe>', self.SCRIPT)}
        with velmor_e2e.Session("frames-refused-calls", pages=pages) as s:
            s.web.add("/hostile", self.HOSTILE, host=STRANGER)
            app, wid = launch(s)
            s.web.wait_result("centers")
            before = self.peak_kib(app.pid)
            answers = s.web.wait_result("stranger-answers", timeout=120)
            self.assertEqual(answers, ["Command save_download not allowed by ACL"] * 4)
            self.assertEqual(s.web.wait_result("own-saved", timeout=60), 20)
            # Had a body crossed, the window's process would have held it.
            grown = self.peak_kib(app.pid) - before
            self.assertLess(grown, self.SIZE // 1024 // 2, f"the window's process grew by {grown} KiB")
            folder = s.profile.downloads
            self.assertEqual(folder_names(folder), sorted(f"own-{i}.txt" for i in range(20)))
            self.assertEqual((folder / "own-7.txt").read_bytes(), b"own 7")
            finish(self, s, app, wid)


if __name__ == "__main__":
    velmor_e2e.main()
