"""Both download roads of the real program: product origin served locally over
HTTPS, real clicks."""

import os
import time
import unittest

import velmor_e2e
from velmor_e2e.shell import collection_page, launch, finish, wait_for, revealed_paths

HOST = velmor_e2e.PRODUCT_HOST

# Every byte value, then more, so the page converts more than one 0x8000 slice.
CONTENT = bytes(i % 256 for i in range(0x8000 + 0x1234))

BYTES_JS = f"""
function contentBytes() {{
  var out = new Uint8Array({len(CONTENT)});
  for (var i = 0; i < out.length; i++) out[i] = i % 256;
  return out;
}}
"""


class Capture(unittest.TestCase):
    PAGE = """<!doctype html><html><head><script src="/__harness.js"></script></head><body>
<a id="user" download="clicked.bin" style="display:block;width:240px;height:60px"><span id="inner">save</span></a>
<script>
""" + BYTES_JS + """
var url = URL.createObjectURL(new Blob([contentBytes()]));
var calls = [];
var user = document.getElementById('user');
user.href = url;
user.addEventListener('click', function () { __report('page-click', 'anchor'); });
document.getElementById('inner').addEventListener('click', function () { __report('page-click', 'span'); });

// The page's saving code: a detached anchor clicked by code.
var detached = document.createElement('a');
detached.href = url;
detached.download = 'detached.bin';
var clickResult = detached.click();

// A synthetic click event dispatched on another detached anchor.
var dispatched = document.createElement('a');
dispatched.href = url;
dispatched.download = 'dispatched.bin';
var dispatchResult = dispatched.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));

// A data: address with an empty download name.
var data = document.createElement('a');
data.href = 'data:application/octet-stream;base64,AIDw/w==';
data.setAttribute('download', '');
data.click();

__report('ready', { user: __center(document.getElementById('inner')), clickResult: String(clickResult),
                    dispatchResult: dispatchResult });
</script></body></html>"""

    def test_each_way_of_saving_writes_exactly_one_file_and_reveals_it(self):
        with velmor_e2e.Session("downloads-capture", pages={"/": self.PAGE}) as s:
            app, wid = launch(s)
            ready = s.web.wait_result("ready")
            self.assertEqual(ready["clickResult"], "undefined")
            self.assertTrue(ready["dispatchResult"])
            s.display.click_css(wid, ready["user"])
            folder = s.profile.downloads
            expected = {"detached.bin": CONTENT, "dispatched.bin": CONTENT, "clicked.bin": CONTENT,
                        "velmor-download": bytes([0x00, 0x80, 0xF0, 0xFF])}
            wait_for(lambda: {p.name for p in folder.iterdir()} >= set(expected), "four saved files")
            wait_for(lambda: len(s.file_manager.calls()) >= 4, "four reveals")
            time.sleep(1)  # a second save of the same click would show up by now
            self.assertEqual(sorted(p.name for p in folder.iterdir()), sorted(expected))
            for name, content in expected.items():
                self.assertEqual((folder / name).read_bytes(), content, name)
            self.assertEqual(sorted(revealed_paths(s)), sorted(folder / name for name in expected))
            self.assertEqual(s.web.results_named("page-click"), [])
            finish(self, s, app, wid)


class BigCapture(unittest.TestCase):
    SIZE = 64 * 1024 * 1024
    # Every byte value, then a period of 251: a slice lost, doubled or moved by
    # any multiple of the page's 0x8000-byte conversion steps changes the file.
    PAGE = """<!doctype html><html><head><script src="/__harness.js"></script></head><body>
<a id="big" download="big.bin" style="display:block;width:240px;height:60px">save</a>
<script>
var out = new Uint8Array(%d);
for (var i = 0; i < 256; i++) out[i] = i;
for (var j = 256, k = 0; j < out.length; j++, k = k === 250 ? 0 : k + 1) out[j] = k;
var big = document.getElementById('big');
big.href = URL.createObjectURL(new Blob([out]));
out = null;
__report('ready', __center(big));
</script></body></html>""" % SIZE

    @classmethod
    def content(cls):
        rest = cls.SIZE - 256
        return bytes(range(256)) + (bytes(range(251)) * (rest // 251 + 1))[:rest]

    def test_a_big_blob_saved_by_a_real_click_arrives_byte_exact(self):
        # The second save starts while the web process may still be collecting
        # the first one's garbage.
        with velmor_e2e.Session("downloads-capture-big", pages={"/": self.PAGE}) as s:
            app, wid = launch(s)
            link = s.web.wait_result("ready", timeout=60)
            folder = s.profile.downloads
            names = ["big.bin", "big (2).bin"]
            for number, name in enumerate(names, start=1):
                s.display.click_css(wid, link)
                wait_for(lambda: len(s.file_manager.calls()) >= number, f"the reveal of {name}", timeout=180)
                self.assertEqual(revealed_paths(s)[-1], folder / name)
            self.assertEqual(sorted(p.name for p in folder.iterdir()), sorted(names))
            content = self.content()
            for name in names:
                self.assertTrue((folder / name).read_bytes() == content, f"{name} differs from the blob")
            finish(self, s, app, wid)


class Collection(unittest.TestCase):
    SIZE = 64 * 1024 * 1024
    PAGE = collection_page(SIZE)

    def test_the_web_process_collects_a_big_calls_garbage_once_it_is_answered(self):
        with velmor_e2e.Session("downloads-collection", pages={"/": self.PAGE}) as s:
            app, wid = launch(s)
            link = s.web.wait_result("ready", timeout=60)
            s.display.click_css(wid, link)
            s.web.wait_result("answered", timeout=120)
            wait_for(lambda: len(s.file_manager.calls()) >= 1, "the reveal of big.bin", timeout=60)
            self.assertTrue((s.profile.downloads / "big.bin").read_bytes() == bytes([7]) * self.SIZE)
            self.assertEqual(s.web.wait_result("collected", timeout=20), "after the answer")
            finish(self, s, app, wid)


class WebviewDownload(unittest.TestCase):
    PAGE = """<!doctype html><html><head><script src="/__harness.js"></script></head><body>
<a id="dl" href="/files/report.bin?v=1" style="display:block;width:240px;height:60px">download</a>
<script>__report('ready', __center(document.getElementById('dl')));</script></body></html>"""

    def test_download_lands_as_its_last_path_segment_then_numbered(self):
        payload = bytes(range(256)) * 300
        pages = {"/": self.PAGE,
                 "/files/report.bin": velmor_e2e.Response(
                     payload, 200, {"Content-Disposition": 'attachment; filename="other-name.pdf"'},
                     "application/octet-stream")}
        with velmor_e2e.Session("downloads-webview", pages=pages) as s:
            app, wid = launch(s)
            link = s.web.wait_result("ready")
            folder = s.profile.downloads
            for number, name in enumerate(["report.bin", "report (2).bin"], start=1):
                s.display.click_css(wid, link)
                wait_for(lambda: (folder / name).exists() and (folder / name).read_bytes() == payload, name)
                wait_for(lambda: len(s.file_manager.calls()) >= number, f"reveal {number}")
                self.assertEqual(revealed_paths(s)[-1], folder / name)
            self.assertEqual(sorted(p.name for p in folder.iterdir() if not p.name.endswith(".wkdownload")),
                             ["report (2).bin", "report.bin"])
            finish(self, s, app, wid)


    def test_two_downloads_of_one_name_at_once_never_replace_each_other(self):
        bodies = [bytes([0x41]) * 300000, bytes([0x42]) * 300000]
        served = []

        def slow(request):
            served.append(request.path)
            body = bodies[min(len(served), 2) - 1]
            return velmor_e2e.Response(body, 200, {"Content-Disposition": "attachment"}, "application/octet-stream",
                                       chunks=10, chunk_delay=0.3)

        with velmor_e2e.Session("downloads-webview-race", pages={"/": self.PAGE, "/files/report.bin": slow}) as s:
            app, wid = launch(s)
            link = s.web.wait_result("ready")
            s.display.click_css(wid, link)
            s.display.click_css(wid, link)
            wait_for(lambda: len(served) >= 2, "two requests")
            folder = s.profile.downloads
            wait_for(lambda: len(s.file_manager.calls()) >= 2, "both reveals", timeout=30)
            files = {p.name: p.read_bytes() for p in folder.iterdir()}
            self.assertEqual(set(files), {"report.bin", "report (2).bin"})
            self.assertEqual(sorted(files.values()), sorted(bodies), "one download replaced the other")
            finish(self, s, app, wid)


class RefusedOrigin(unittest.TestCase):
    START = f"""<!doctype html><script>location.href = 'http://{HOST}/plain';</script>"""
    PLAIN = """<!doctype html><html><head><script src="/__harness.js"></script></head><body><script>
""" + BYTES_JS + """
console.error = function (text, error) { __report('console', [String(text), String(error)]); };
var a = document.createElement('a');
a.href = URL.createObjectURL(new Blob([contentBytes()]));
a.download = 'refused.bin';
a.click();
</script></body></html>"""

    def test_plain_http_of_the_product_host_cannot_save(self):
        with velmor_e2e.Session("downloads-refused", pages={"/": self.START, "/plain": self.PLAIN}) as s:
            app, wid = launch(s)
            self.assertEqual(s.web.wait_result("console"),
                             ["[velmor] save failed", "Command save_download not allowed by ACL"])
            self.assertEqual(s.web.requests_for("/plain")[0].scheme, "http")
            self.assertEqual(list(s.profile.downloads.iterdir()), [])
            self.assertEqual(s.file_manager.calls(), [])
            finish(self, s, app, wid)


class IllFormedFolderName(unittest.TestCase):
    # A Downloads folder whose name holds a three-byte sequence cut short: the
    # reply is text, so the path in it has one U+FFFD for the cut sequence.
    FOLDER = b"a\xe2\x82b"
    PAGE = """<!doctype html><html><head><script src="/__harness.js"></script></head><body><script>
window.__VELMOR__.invoke('save_download', { name: 'x.txt', data: 'QQ==' })
  .then(function (v) { __report('reply', { ok: true, value: v }); },
        function (e) { __report('reply', { ok: false, value: String(e) }); });
</script></body></html>"""

    def test_the_reply_path_repairs_the_folder_name_and_the_file_lands_under_its_bytes(self):
        with velmor_e2e.Session("downloads-ill-formed-folder", pages={"/": self.PAGE}) as s:
            home = os.fsencode(s.profile.home)
            folder = os.path.join(home, self.FOLDER)
            os.mkdir(folder)
            with open(os.path.join(os.fsencode(s.profile.config), b"user-dirs.dirs"), "wb") as dirs:
                dirs.write(b'XDG_DOWNLOAD_DIR="$HOME/' + self.FOLDER + b'"\n')
            app, wid = launch(s)
            self.assertEqual(s.web.wait_result("reply"),
                             {"ok": True, "value": os.fsdecode(home) + "/a\ufffdb/x.txt"})
            with open(os.path.join(folder, b"x.txt"), "rb") as saved:
                self.assertEqual(saved.read(), b"A")
            finish(self, s, app, wid)


if __name__ == "__main__":
    velmor_e2e.main()
