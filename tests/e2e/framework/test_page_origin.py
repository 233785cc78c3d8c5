"""velmor-desktop judges a page call by the calling frame's origin, not its
address: blob: documents and srcdoc frames made by the product's page may call
its commands, sandboxed (opaque-origin) and cross-origin frames may not; and
the app component's name, version and identifier answer a granted page."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import velmor_e2e  # noqa: E402

HOST = velmor_e2e.PRODUCT_HOST
IDENTIFIER = os.environ.get("VELMOR_IDENTIFIER", "ai.velmor.desktop.shell")
NAME_REFUSED = {"ok": False, "value": "Command plugin:app|name not allowed by ACL"}
NAME_GRANTED = {"ok": True, "value": "Velmor AI"}

# Run in every frame: asks for the app's name and hands the answer, with the
# origin the frame sees itself, to its parent.
FRAME_SCRIPT = """(function (name) {
  function send(answer) { parent.postMessage({ frame: name, origin: String(self.origin), answer: answer }, '*'); }
  if (!window.__VELMOR__) { send('no bridge'); return; }
  window.__VELMOR__.invoke('plugin:app|name').then(function (v) { send({ ok: true, value: v }); },
                                                   function (e) { send({ ok: false, value: e }); });
})(NAME);"""


def frame_script(name):
    return FRAME_SCRIPT.replace("NAME", repr(name))


def srcdoc(name, sandbox=False):
    # Double quotes stay out of the script, so it sits in a quoted attribute.
    body = f"<script>{frame_script(name)}</script>"
    assert '"' not in body and "&" not in body
    return f'<iframe {"sandbox=allow-scripts " if sandbox else ""}srcdoc="{body}"></iframe>'


# Collects the frames' answers; `expected` frames, then `done(answers)`.
COLLECT = """function collect(expected, done) {
  var answers = {};
  window.addEventListener('message', function (event) {
    if (!event.data || typeof event.data.frame !== 'string') return;
    answers[event.data.frame] = { origin: event.data.origin, answer: event.data.answer };
    if (Object.keys(answers).length === expected) done(answers);
  });
}
function ask(command) {
  return window.__VELMOR__.invoke(command).then(function (v) { return { ok: true, value: v }; },
                                                function (e) { return { ok: false, value: e }; });
}"""

# A document made by the product's page and shown in the main frame: its
# origin is the product's, its address a blob: one. It reports to the product
# origin directly (its relative addresses resolve against no host).
BLOB_DOCUMENT = """<!doctype html><html><body><p>blob document</p>
<script>
COLLECT
function report(name, value) {
  return fetch('https://HOST/__result', { method: 'POST', keepalive: true, headers: { 'Content-Type': 'text/plain' },
                                          body: JSON.stringify({ name: name, value: value }) });
}
collect(2, function (answers) { report('blob-frames', answers); });
if (window.__VELMOR__) {
  ask('plugin:app|name').then(function (answer) {
    report('blob', { protocol: location.protocol, origin: String(self.origin), answer: answer });
  });
} else {
  report('blob', 'no bridge');
}
</script>
SRCDOC SANDBOXED
</body></html>"""

TOP = """<!doctype html><html><head><script src="/__harness.js"></script></head><body>
<style>html, body { margin: 0; background: #1e6fd9; color: white; font: 24px sans-serif; }</style>
<p>origin test</p>
<script>
COLLECT
var pending = [];
collect(5, function (answers) { pending.push(__report('frames', answers)); next(); });
Promise.all([ask('plugin:app|name'), ask('plugin:app|version'), ask('plugin:app|identifier'),
             ask('plugin:app|bundle_type')]).then(function (answers) {
  pending.push(__report('top', answers));
  next();
});
var left = 2;
// Once both reports are out, the main frame goes on to a blob: document.
function next() {
  if (--left > 0) return;
  Promise.all(pending).then(function () {
    location.href = URL.createObjectURL(new Blob([BLOB], { type: 'text/html' }));
  });
}
var blobFrame = document.createElement('iframe');
blobFrame.src = URL.createObjectURL(new Blob(['<script>' + BLOB_FRAME + '<\\/script>'], { type: 'text/html' }));
document.body.appendChild(blobFrame);
</script>
SRCDOC SANDBOXED
<iframe sandbox="allow-scripts" src="/sandboxed"></iframe>
<iframe src="https://other.test/cross"></iframe>
</body></html>"""


def frame_page(name):
    return f"<!doctype html><html><body><script>{frame_script(name)}</script></body></html>"


def js_text(text):
    # A JavaScript string literal that cannot end the script it stands in.
    return json.dumps(text).replace("</", "<\\/")


def pages():
    blob = (BLOB_DOCUMENT.replace("COLLECT", COLLECT).replace("HOST", HOST)
            .replace("SRCDOC", srcdoc("blob-srcdoc")).replace("SANDBOXED", srcdoc("blob-sandboxed", sandbox=True)))
    top = (TOP.replace("COLLECT", COLLECT).replace("BLOB_FRAME", js_text(frame_script("blob-frame")))
           .replace("BLOB", js_text(blob)).replace("SRCDOC", srcdoc("srcdoc"))
           .replace("SANDBOXED", srcdoc("sandboxed-srcdoc", sandbox=True)))
    return {"/": top, "/sandboxed": frame_page("sandboxed"), "/cross": frame_page("cross-origin")}


class PageOrigin(unittest.TestCase):
    def test_calls_are_judged_by_the_calling_frames_origin(self):
        product = f"https://{HOST}"
        with velmor_e2e.Session("page-origin", pages=pages(), wm=False) as s:
            app = s.launch([velmor_e2e.program("VELMOR_DESKTOP")], name="velmor-desktop")
            wid = s.display.wait_window(name="^Velmor AI$", pid=app.pid)

            # The app component answers the product's page.
            self.assertEqual(s.web.wait_result("top"), [
                NAME_GRANTED, {"ok": True, "value": "1.1.2"}, {"ok": True, "value": IDENTIFIER},
                {"ok": False, "value": "Command plugin:app|bundle_type not found"}])

            self.assertEqual(s.web.wait_result("frames"), {
                "srcdoc": {"origin": product, "answer": NAME_GRANTED},
                "blob-frame": {"origin": product, "answer": NAME_GRANTED},
                "sandboxed-srcdoc": {"origin": "null", "answer": NAME_REFUSED},
                "sandboxed": {"origin": "null", "answer": NAME_REFUSED},
                "cross-origin": {"origin": "https://other.test", "answer": NAME_REFUSED},
            })

            # The main frame on a blob: document of the product's origin.
            self.assertEqual(s.web.wait_result("blob"),
                             {"protocol": "blob:", "origin": product, "answer": NAME_GRANTED})
            self.assertEqual(s.web.wait_result("blob-frames"), {
                "blob-srcdoc": {"origin": product, "answer": NAME_GRANTED},
                "blob-sandboxed": {"origin": "null", "answer": NAME_REFUSED},
            })
            s.screenshot("blob-document")
            self.assertEqual(s.handler.calls(), [])

            s.display.close_window(wid)
            self.assertEqual(app.wait(20), 0)


if __name__ == "__main__":
    velmor_e2e.main()
