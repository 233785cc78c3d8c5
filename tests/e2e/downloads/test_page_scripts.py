"""The two page scripts in a bare WebKitGTK window behind a recording page
bridge: every interception point of the download capture and the offline
retry screen's timing, test and page."""

import base64
import time
import unittest

import velmor_e2e

HOST = velmor_e2e.PRODUCT_HOST
START_URL = f"https://{HOST}/"
SIZE = 0x8001
CONTENT = bytes(i % 256 for i in range(SIZE))


def b64(data):
    return base64.b64encode(data).decode()


CAPTURE = """<!doctype html><html><head><script src="/__harness.js"></script></head><body>
<a id="nested" download="nested.bin" style="display:block;width:240px;height:60px"><span id="inner">nested</span></a>
<a id="ctrl" download="ctrl.bin" style="display:block;width:240px;height:60px">ctrl</a>
<script>
function bytes(n) { var out = new Uint8Array(n); for (var i = 0; i < n; i++) out[i] = i % 256; return out; }
var blobUrl = URL.createObjectURL(new Blob([bytes(@SIZE@)]));
var seen = [];
function anchor(attrs, listen) {
  var a = document.createElement('a');
  for (var k in attrs) a.setAttribute(k, attrs[k]);
  // Stops the default action, so an uncaptured anchor does not navigate away.
  a.addEventListener('click', function (e) { seen.push(attrs.id + ':' + e.type); e.preventDefault(); });
  a.addEventListener('mousedown', function (e) { seen.push(attrs.id + ':' + e.type); });
  return a;
}
var results = {};
results.detached = String(anchor({ id: 'detached', href: blobUrl, download: 'report.pdf' }).click());
anchor({ id: 'empty-name', href: blobUrl, download: '' }).click();
anchor({ id: 'relative', href: blobUrl, download: '../exports/a.txt' }).click();
anchor({ id: 'data', href: 'data:text/plain;base64,SGVsbG8sIFdvcmxkIQ==', download: 'hello.txt' }).click();
anchor({ id: 'empty-file', href: URL.createObjectURL(new Blob([])), download: 'empty.bin' }).click();
anchor({ id: 'no-download', href: blobUrl }).click();
anchor({ id: 'https', href: 'https://@HOST@/file.bin', download: 'x.bin' }).click();
anchor({ id: 'relative-href', href: '/file.bin', download: 'x.bin' }).click();
anchor({ id: 'no-href', download: 'x.bin' }).click();
results.dispatchClick = anchor({ id: 'dispatched', href: blobUrl, download: 'dispatched.bin' })
  .dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
results.dispatchPlain = anchor({ id: 'plain-event', href: blobUrl, download: 'plain-event.bin' })
  .dispatchEvent(new Event('click'));
anchor({ id: 'mousedown', href: blobUrl, download: 'mousedown.bin' }).dispatchEvent(new MouseEvent('mousedown'));
try { EventTarget.prototype.dispatchEvent.call(document.createElement('a')); results.missingEvent = 'no error'; }
catch (e) { results.missingEvent = e.name; }
console.error = function (text, error) { __report('console', [String(text), String(error)]); };
anchor({ id: 'rejected', href: blobUrl, download: 'reject-me.bin' }).click();
var bridge = window.__VELMOR__;
delete window.__VELMOR__;
anchor({ id: 'no-bridge', href: blobUrl, download: 'no-bridge.bin' }).click();
window.__VELMOR__ = bridge;
var nested = document.getElementById('nested'), ctrl = document.getElementById('ctrl');
nested.href = blobUrl; ctrl.href = blobUrl;
nested.addEventListener('click', function () { __report('page-click', 'anchor'); });
document.getElementById('inner').addEventListener('click', function () { __report('page-click', 'span'); });
ctrl.addEventListener('click', function () { __report('page-click', 'ctrl'); });
results.seen = seen;
results.nested = __center(document.getElementById('inner'));
results.ctrl = __center(ctrl);
__report('ready', results);
</script></body></html>""".replace("@SIZE@", str(SIZE)).replace("@HOST@", HOST)

# The capture encodes 0x18000 bytes (three slices) per btoa and joins the
# texts: sizes on each side of a group's end, and of a slice's end inside one.
GROUP_SIZES = (1, 2, 3, 0x8000, 0x8001, 0x17FFF, 0x18000, 0x18001, 0x18002, 0x30000, 0x30001, 0x30002)
GROUPS = """<!doctype html><html><head><script src="/__harness.js"></script></head><body><script>
var sizes = @SIZES@;
for (var s = 0; s < sizes.length; s++) {
  var out = new Uint8Array(sizes[s]);
  for (var i = 0; i < out.length; i++) out[i] = (i * 7 + (i >> 8)) % 256;
  var a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([out]));
  a.download = 'size-' + sizes[s];
  a.click();
}
</script></body></html>""".replace("@SIZES@", str(list(GROUP_SIZES)))


def group_content(size):
    return bytes((i * 7 + (i >> 8)) % 256 for i in range(size))


EMPTY = """<!doctype html><html><head><script src="/__harness.js"></script><script>
var started = performance.now();
new MutationObserver(function () {
  var button = document.querySelector('button');
  if (button) __report('replaced', { after: performance.now() - started, button: __center(button),
                                     body: document.body.innerHTML, head: document.head.innerHTML });
}).observe(document.documentElement, { childList: true });
setTimeout(function () { __report('checked', document.body ? document.body.innerHTML : null); }, 7000);
</script></head><body>%s</body></html>"""


class Host:
    def __init__(self, session, path, title):
        self.session = session
        self.program = session.launch([velmor_e2e.program("VELMOR_E2E_SCRIPT_HOST"), session.url(path), title],
                                      name="script-host")
        self.window = session.display.wait_window(pid=self.program.pid, name=f"^{title}$")

    def close(self):
        self.session.display.close_window(self.window)
        return self.program.wait(15)


def invokes(s, count):
    try:
        s.web.wait_until(lambda: len(s.web.results_named("invoke")) >= count, 20, f"{count} bridge calls")
    except TimeoutError as error:
        names = [c["name"] for c in s.web.results_named("invoke")]
        raise TimeoutError(f"{error}; calls so far: {names}") from None
    return s.web.results_named("invoke")


class Capture(unittest.TestCase):
    def test_every_interception_point(self):
        with velmor_e2e.Session("page-scripts-capture", pages={"/capture": CAPTURE}) as s:
            host = Host(s, "/capture", "Capture page")
            ready = s.web.wait_result("ready")
            self.assertEqual(ready["detached"], "undefined")
            self.assertIs(ready["dispatchClick"], True)
            self.assertIs(ready["dispatchPlain"], True)
            self.assertEqual(ready["missingEvent"], "TypeError")
            # Uncaptured anchors keep their own click (and mouse-down) behaviour.
            self.assertEqual(ready["seen"], ["no-download:click", "https:click", "relative-href:click",
                                             "no-href:click", "mousedown:mousedown", "no-bridge:click"])
            self.assertEqual(s.web.wait_result("console"), ["[velmor] save failed", "Invalid padding"])

            s.display.click_css(host.window, ready["nested"])
            s.display.click_css(host.window, ready["ctrl"], modifiers=("ctrl",))
            calls = invokes(s, 10)
            time.sleep(1)
            calls = s.web.results_named("invoke")
            by_name = {c["name"]: c for c in calls}
            self.assertEqual(len(calls), 10, [c["name"] for c in calls])
            self.assertEqual(sorted(by_name), sorted(["report.pdf", "velmor-download", "../exports/a.txt",
                                                      "hello.txt", "empty.bin", "dispatched.bin", "plain-event.bin",
                                                      "reject-me.bin", "nested.bin", "ctrl.bin"]))
            for call in calls:
                self.assertEqual(call["command"], "save_download")
                self.assertEqual(call["keys"], ["data", "name"])
            for name in ("report.pdf", "velmor-download", "../exports/a.txt", "dispatched.bin", "nested.bin",
                         "ctrl.bin"):
                self.assertEqual(by_name[name]["data"], b64(CONTENT), name)
            self.assertEqual(by_name["hello.txt"]["data"], b64(b"Hello, World!"))
            self.assertEqual(by_name["empty.bin"]["data"], "")
            self.assertEqual(s.web.results_named("page-click"), [])
            self.assertEqual(host.close(), 0)


    def test_the_base64_text_is_exact_across_every_group_and_slice_boundary(self):
        with velmor_e2e.Session("page-scripts-groups", pages={"/groups": GROUPS}) as s:
            host = Host(s, "/groups", "Groups page")
            calls = {c["name"]: c for c in invokes(s, len(GROUP_SIZES))}
            for size in GROUP_SIZES:
                with self.subTest(size=size):
                    self.assertEqual(calls[f"size-{size}"]["data"], b64(group_content(size)))
            self.assertEqual(host.close(), 0)


class OfflineRetry(unittest.TestCase):
    def test_empty_and_text_only_documents_are_replaced_after_six_seconds(self):
        pages = {"/deep/empty": EMPTY % "", "/text": EMPTY % "only text", "/": "<p>start</p>"}
        with velmor_e2e.Session("page-scripts-retry", pages=pages) as s:
            host = Host(s, "/deep/empty", "Empty page")
            replaced = s.web.wait_result("replaced", timeout=30)
            self.assertGreaterEqual(replaced["after"], 5900)
            self.assertLess(replaced["after"], 9000)
            self.assertEqual(replaced["body"],
                             '<div class="c"><h1>Can\u2019t reach Velmor / 无法连接到 Velmor</h1>'
                             '<p>Check your connection, then try again.<br>请检查网络连接后重试。</p>'
                             f'<button onclick="window.location.href=\'{START_URL}\'">Retry \u00b7 重试</button>'
                             '</div>')
            self.assertTrue(replaced["head"].startswith('<meta charset="utf-8"><style>body{margin:0;'))
            # The page reports the replacement before the screen shows it.
            geometry = s.display.geometry(host.window)
            s.display.wait_pixel(geometry.x + 5, geometry.y + 5, (0xF6, 0xF1, 0xE3), tolerance=0)
            s.screenshot("retry-page")
            # The button loads the start address, not the deep link.
            s.display.click_css(host.window, replaced["button"])
            s.web.wait_request("/", HOST)
            self.assertEqual(host.close(), 0)

            host = Host(s, "/text", "Text page")
            self.assertGreaterEqual(s.web.wait_result("replaced", timeout=30)["after"], 5900)
            self.assertEqual(host.close(), 0)

    def test_an_unreachable_origin_shows_the_retry_page(self):
        # Nothing listens on 443; the host leaves an empty document under the
        # failed address, as the shell's engine must for the screen to appear.
        with velmor_e2e.Session("page-scripts-offline", https_ports=(8443,), http_ports=(),
                                untrusted_port=None) as s:
            host = Host(s, "/", "Offline page")
            geometry = s.display.geometry(host.window)
            deadline = time.monotonic() + 15
            pixel = None
            while time.monotonic() < deadline:
                pixel = s.display.capture().pixel(geometry.x + 5, geometry.y + 5)
                if pixel == (0xF6, 0xF1, 0xE3):
                    break
                time.sleep(0.2)
            s.screenshot("offline-retry")
            self.assertEqual(pixel, (0xF6, 0xF1, 0xE3))
            self.assertEqual(host.close(), 0)

    def test_an_empty_data_document_is_replaced_and_an_about_document_never_is(self):
        with velmor_e2e.Session("page-scripts-schemes") as s:
            for address, title, replaced in (("data:text/html,", "Data page", True),
                                             ("about:blank", "About page", False)):
                program = s.launch([velmor_e2e.program("VELMOR_E2E_SCRIPT_HOST"), address, title],
                                   name="script-host")
                window = s.display.wait_window(pid=program.pid, name=f"^{title}$")
                geometry = s.display.geometry(window)
                deadline = time.monotonic() + (15 if replaced else 9)
                shown = False
                while time.monotonic() < deadline and not shown:
                    shown = s.display.capture().pixel(geometry.x + 5, geometry.y + 5) == (0xF6, 0xF1, 0xE3)
                    time.sleep(0.2)
                s.screenshot(title.replace(" ", "-").lower())
                self.assertEqual(shown, replaced, address)
                s.display.close_window(window)
                self.assertEqual(program.wait(15), 0)

    # Left after 3 s; its timer must not test the next document, which is still
    # empty 3 s into its own life and gains an element only at 4 s.
    LEFT_EARLY = """<!doctype html><html><head><script src="/__harness.js"></script><script>
setTimeout(function () { location.href = '/next'; }, 3000);
</script></head><body></body></html>"""
    NEXT = """<!doctype html><html><head><script src="/__harness.js"></script><script>
new MutationObserver(function () {
  if (document.querySelector('button')) __report('replaced', location.pathname);
}).observe(document.documentElement, { childList: true });
setTimeout(function () { document.body.appendChild(document.createElement('div')); }, 4000);
setTimeout(function () { __report('checked', document.body ? document.body.innerHTML : null); }, 7000);
</script></head><body></body></html>"""

    def test_a_document_left_before_its_test_takes_its_timer_with_it(self):
        pages = {"/left": self.LEFT_EARLY, "/next": self.NEXT}
        with velmor_e2e.Session("page-scripts-left", pages=pages) as s:
            host = Host(s, "/left", "Left page")
            self.assertEqual(s.web.wait_result("checked", timeout=30), "<div></div>")
            self.assertEqual(s.web.results_named("replaced"), [])
            self.assertEqual(host.close(), 0)

    def test_a_document_with_one_element_is_left_alone(self):
        with velmor_e2e.Session("page-scripts-alive", pages={"/alive": EMPTY % "<div></div>"}) as s:
            host = Host(s, "/alive", "Alive page")
            self.assertEqual(s.web.wait_result("checked", timeout=30), "<div></div>")
            self.assertEqual(s.web.results_named("replaced"), [])
            self.assertEqual(host.close(), 0)


if __name__ == "__main__":
    velmor_e2e.main()
