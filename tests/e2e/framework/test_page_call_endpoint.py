"""Page calls of velmor-desktop travel to the framework's local endpoint. A page
whose Content-Security-Policy forbids connections elsewhere still gets its call
answered (WebKit does not hold the relay's isolated world to the page's
policy). A call whose request the page cuts off (window.stop()) is answered
once through the message channel and runs once, whichever road took it. A
page's own request to the endpoint, which lacks the relay's secret, is
refused, even with the bridge's key and a claimed origin."""

import base64
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import velmor_e2e  # noqa: E402
from velmor_e2e.shell import launch, finish, wait_for, revealed_paths  # noqa: E402

HOST = velmor_e2e.PRODUCT_HOST
CONTENT = bytes(i % 256 for i in range(70000))
DATA = base64.b64encode(CONTENT).decode()

# Saves CONTENT as `name`, reports the answer and what the page could see of
# the endpoint, then goes on to `next`.
SAVE = """<!doctype html><html><head><script src="/__harness.js"></script></head><body><script>
var violations = [];
document.addEventListener('securitypolicyviolation', function (event) {
  violations.push(String(event.blockedURI).split(':')[0]);
});
function seen() {
  return performance.getEntriesByType('resource').map(function (e) { return e.name; })
      .filter(function (name) { return name.indexOf('velmor-ipc') === 0; });
}
var call = window.__VELMOR__.invoke('save_download', { name: NAME, data: DATA });
if (STOP) window.stop();
call.then(function (path) {
  return { ok: true, value: path };
}, function (error) {
  return { ok: false, value: error };
}).then(function (answer) {
  answer.violations = violations;
  answer.seen = seen();
  __report(NAME, answer);
  setTimeout(function () { location.href = NEXT; }, 300);
});
</script></body></html>"""

# A refused page that learns the bridge's key from the relay's own request
# event and sends a complete call to the endpoint itself, claiming the
# product's origin.
FORGE = """<!doctype html><html><head><script src="/__harness.js"></script></head><body><script>
var DATA = %r;
document.addEventListener('velmor-bridge-request', function (event) {
  var head = JSON.parse(event.lastEventId);
  head.cmd = 'save_download';
  head.kind = 'json';
  var body = JSON.stringify({ name: 'forged.bin', data: DATA });
  function forge(type) {
    var address = 'velmor-ipc://localhost/call?head=' + encodeURIComponent(JSON.stringify(head)) +
        '&url=' + encodeURIComponent('https://%s/') + '&origin=' + encodeURIComponent('https://%s') + '&mark=forged';
    var options = { method: 'POST', body: body };
    if (type) options.headers = { 'Content-Type': type };
    return fetch(address, options).then(function (response) {
      return response.text().then(function (text) { return { status: response.status, text: text }; });
    }, function (error) { return { error: String(error) }; });
  }
  Promise.all([forge(null), forge('text/plain;charset=UTF-8;key=00112233445566778899aabbccddeeff0011223344')])
      .then(function (answers) { __report('forged', answers); });
}, { once: true });
window.__VELMOR__.invoke('save_download', { name: 'own.bin', data: DATA }).then(function (path) {
  __report('own', { ok: true, value: path });
}, function (error) { __report('own', { ok: false, value: error }); });
</script></body></html>""" % (DATA, HOST, HOST)


def save_page(name, next_address, stop=False):
    return (SAVE.replace("NAME", repr(name)).replace("DATA", repr(DATA)).replace("NEXT", repr(next_address))
            .replace("STOP", "true" if stop else "false"))


class PageCallEndpoint(unittest.TestCase):
    def test_endpoint_fallback_and_forgery(self):
        csp = velmor_e2e.Response(save_page("csp.bin", "/stopped"), 200,
                                  {"Content-Security-Policy": "connect-src 'self'"}, "text/html")
        pages = {"/": save_page("direct.bin", "/csp"), "/csp": csp,
                 "/stopped": save_page("stopped.bin", f"http://{HOST}/forge", stop=True), "/forge": FORGE, "/end": "<p>end</p>"}
        with velmor_e2e.Session("page-call-endpoint", pages=pages) as s:
            app, wid = launch(s)
            folder = s.profile.downloads
            direct = s.web.wait_result("direct.bin")
            self.assertEqual(direct["ok"], True, direct)
            self.assertEqual(direct["value"], str(folder / "direct.bin"))
            # The page's resource timing never lists the relay's requests.
            self.assertEqual(direct["seen"], [])
            blocked = s.web.wait_result("csp.bin")
            self.assertEqual(blocked["ok"], True, blocked)
            self.assertEqual(blocked["value"], str(folder / "csp.bin"))
            self.assertEqual(blocked["violations"], [])
            stopped = s.web.wait_result("stopped.bin")
            self.assertEqual(stopped["ok"], True, stopped)
            self.assertEqual(stopped["value"], str(folder / "stopped.bin"))
            forged = s.web.wait_result("forged")
            self.assertEqual(forged, [{"status": 403, "text": '"the request was refused"'}] * 2)
            own = s.web.wait_result("own")
            self.assertEqual(own, {"ok": False, "value": "Command save_download not allowed by ACL"})
            names = ["csp.bin", "direct.bin", "stopped.bin"]
            wait_for(lambda: len(s.file_manager.calls()) >= len(names), "three reveals")
            time.sleep(1)  # a call run twice would have saved a second file by now
            self.assertEqual(sorted(p.name for p in folder.iterdir()), names)
            for name in names:
                self.assertEqual((folder / name).read_bytes(), CONTENT, name)
            self.assertEqual(sorted(revealed_paths(s)), [folder / name for name in names])
            finish(self, s, app, wid)


if __name__ == "__main__":
    velmor_e2e.main()
