"""The real program after its web process is killed (SIGKILL): the window loads
the start address again once; when that fails too (its load, or its process)
it shows the retry screen, whose Retry brings the product back with its page
scripts and page bridge working in the new process, and allows one reload
again. A frame of another site gets no more from the bridge there than before."""

import os
import signal
import unittest

import velmor_e2e
from velmor_e2e.shell import launch, finish, wait_for, revealed_paths
from velmor_e2e.web import Response

HOST = velmor_e2e.PRODUCT_HOST
RETRY_BUTTON = bytes((0xF0, 0x91, 0x35))

# Each document says which request served it; its anchor saves a file named by it.
PRODUCT = """<!doctype html><html><head><script src="/__harness.js"></script></head><body>
<a id="save" download="saved-@N@.txt" style="display:block;width:240px;height:60px">save</a>
<iframe src="https://evil.example/frame?n=@N@" style="width:300px;height:60px"></iframe>
<script>
var save = document.getElementById('save');
save.href = URL.createObjectURL(new Blob(['from document @N@']));
console.error = function (text, error) { __report('console', [String(text), String(error)]); };
__report('shown', { n: @N@, save: __center(save) });
</script></body></html>"""

# The stranger frame tries the bridge as soon as it loads.
FRAME = """<!doctype html><script src="/__harness.js"></script><script>
var n = Number(new URLSearchParams(location.search).get('n'));
var bridge = window.__VELMOR__;
if (!bridge || typeof bridge.invoke !== 'function') {
  __report('frame', { n: n, bridge: false });
} else {
  bridge.invoke('save_download', { name: 'evil.txt', data: 'ZXZpbA==' }).then(
    function () { __report('frame', { n: n, bridge: true, ok: true }); },
    function (e) { __report('frame', { n: n, bridge: true, ok: false, value: String(e) }); });
}
</script>"""


def web_processes(app):
    """The engine's web processes under the program (their names are cut at 15 characters)."""
    found = []
    for pid in app.tree():
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip().startswith("WebKitWebProces"):
                    found.append(pid)
        except OSError:
            pass
    return found


def kill_web_processes(test, app):
    pids = web_processes(app)
    test.assertNotEqual(pids, [], "no web process under the program")
    for pid in pids:
        os.kill(pid, signal.SIGKILL)


def retry_button(s, wid):
    """The centre of the retry screen's orange button in the window, or None."""
    image = s.display.capture(wid)
    width, rows = image.width, []
    left, right = width, -1
    for y in range(0, image.height, 2):
        row = image.data[y * width * 3:(y + 1) * width * 3]
        at = row.find(RETRY_BUTTON)
        while at != -1 and at % 3:
            at = row.find(RETRY_BUTTON, at + 1)
        if at == -1:
            continue
        end = row.rfind(RETRY_BUTTON)
        while end != -1 and end % 3:
            end = row.rfind(RETRY_BUTTON, 0, end + 2)
        rows.append(y)
        left, right = min(left, at // 3), max(right, end // 3)
    # A button, not a stray pixel of that colour.
    if len(rows) < 8 or right - left < 40:
        return None
    return (left + right) / 2, (rows[0] + rows[-1]) / 2


class WebProcessEnded(unittest.TestCase):
    def serve(self, s, refused=lambda n: False):
        """Serves the start address: request n gets the product page, or no
        answer at all (the connection dropped) while `refused(n)`."""
        served = []

        def start(request):
            served.append(request.path)
            n = len(served)
            return Response(drop=True) if refused(n) else PRODUCT.replace("@N@", str(n))
        s.web.add("/", start)
        s.web.add("/frame", FRAME, host="evil.example")
        return served

    def document(self, s, n):
        """Waits for the product document served by request n; returns its report."""
        return s.web.wait_until(lambda: [v for v in s.web.results_named("shown") if v["n"] == n], 30,
                                f"product document {n}")[0]

    def frame_refused(self, s, n):
        report = s.web.wait_until(lambda: [v for v in s.web.results_named("frame") if v["n"] == n], 30,
                                  f"the stranger frame of document {n}")[0]
        self.assertEqual(report, {"n": n, "bridge": True, "ok": False,
                                  "value": "Command save_download not allowed by ACL"})

    def saves(self, s, wid, shown):
        """A real click on the document's anchor lands its file through the bridge."""
        n = shown["n"]
        s.display.click_css(wid, shown["save"])
        path = s.profile.downloads / f"saved-{n}.txt"
        wait_for(lambda: path.exists() and path.read_bytes() == f"from document {n}".encode(), f"saved-{n}.txt")
        wait_for(lambda: path in revealed_paths(s), f"saved-{n}.txt revealed")

    def retry_screen(self, s, wid):
        """Waits for the retry screen; returns its button's centre."""
        try:
            return wait_for(lambda: retry_button(s, wid), "the retry screen", timeout=30)
        finally:
            s.screenshot("retry-screen", wid)

    def test_the_start_address_is_loaded_again_once_then_the_retry_screen_brings_it_back(self):
        with velmor_e2e.Session("retry-web-process-reload") as s:
            served = self.serve(s)
            app, wid = launch(s)
            self.document(s, 1)
            self.frame_refused(s, 1)

            kill_web_processes(self, app)
            self.saves(s, wid, self.document(s, 2))
            s.screenshot("reloaded", wid)
            self.frame_refused(s, 2)

            # The reloaded document's process ends too: no third load of itself.
            kill_web_processes(self, app)
            button = self.retry_screen(s, wid)
            self.assertEqual(len(served), 2)
            s.display.click(wid, *button)
            self.saves(s, wid, self.document(s, 3))
            self.frame_refused(s, 3)
            self.assertEqual(len(served), 3)

            # Leaving the retry screen allows one reload again.
            kill_web_processes(self, app)
            self.saves(s, wid, self.document(s, 4))
            self.assertFalse((s.profile.downloads / "evil.txt").exists())
            self.assertEqual(s.web.results_named("console"), [])
            finish(self, s, app, wid)

    def test_a_refused_reload_shows_the_retry_screen(self):
        with velmor_e2e.Session("retry-web-process-refused") as s:
            refusing = [True]
            served = self.serve(s, lambda n: n > 1 and refusing[0])
            app, wid = launch(s)
            self.document(s, 1)

            kill_web_processes(self, app)
            button = self.retry_screen(s, wid)
            # The reload reached the server (the client may try a dropped request again).
            reloads = len(served) - 1
            self.assertGreaterEqual(reloads, 1)
            refusing[0] = False
            s.display.click(wid, *button)
            self.saves(s, wid, self.document(s, reloads + 2))
            self.frame_refused(s, reloads + 2)
            finish(self, s, app, wid)


if __name__ == "__main__":
    velmor_e2e.main()
