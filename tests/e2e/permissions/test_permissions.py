"""Permission prompts in the real window, answered by real clicks and keys:
the product's page is asked (naming its site) and gets what the user allowed;
the answers hold at the next start without a prompt; a frame of another
origin is asked only for what the page delegated to it, and is asked in the
top-level site's name; a notification the page shows reaches the desktop's
notification service. A damaged answers file is a fresh start that keeps the
file aside."""

import json
import os
import re
import signal
import unittest

import velmor_e2e
from velmor_e2e.shell import finish, wait_for

HOST = velmor_e2e.PRODUCT_HOST

CALLS = """
var calls = {
  mic: function () {
    return navigator.mediaDevices.getUserMedia({audio: true}).then(function (s) {
      return 'ok ' + s.getTracks().map(function (t) { return t.kind; }).join(',');
    }, function (e) { return 'refused ' + e.name; });
  },
  both: function () {
    return navigator.mediaDevices.getUserMedia({audio: true, video: true}).then(function (s) {
      return 'ok ' + s.getTracks().map(function (t) { return t.kind; }).sort().join(',');
    }, function (e) { return 'refused ' + e.name; });
  },
  cam: function () {
    return navigator.mediaDevices.getUserMedia({video: true}).then(function (s) {
      return 'ok ' + s.getTracks().map(function (t) { return t.kind; }).join(',');
    }, function (e) { return 'refused ' + e.name; });
  },
  geo: function () {
    return new Promise(function (done) {
      navigator.geolocation.getCurrentPosition(function () { done('position'); },
                                               function (e) { done('error ' + e.code); });
    });
  },
  notify: function () {
    return Notification.requestPermission().then(function (p) {
      if (p === 'granted') new Notification('Velmor test', {body: 'sent by ' + location.host});
      return p;
    });
  },
  clip: function () {
    return navigator.clipboard.readText().then(function () { return 'read'; },
                                              function (e) { return 'refused ' + e.name; });
  }
};
function run(names, report) {
  Promise.all(names.map(function (n) { return calls[n](); })).then(function (values) {
    var out = {};
    names.forEach(function (n, i) { out[n] = values[i]; });
    __report(report, out);
  });
}
"""

# A frame that is one big button; ?do=a,b runs those calls at a click.
FRAME = """<!doctype html><html><head><meta charset="utf-8"><script src="/__harness.js"></script>
<style>html, body { margin: 0; height: 100%; } button { width: 100%; height: 100%; }</style></head>
<body><button id="b">frame</button><script>""" + CALLS + """
var todo = new URLSearchParams(location.search).get('do').split(',');
document.getElementById('b').onclick = function () { run(todo, 'frame-' + location.host); };
</script></body></html>"""

PAGE = """<!doctype html><html><head><meta charset="utf-8"><script src="/__harness.js"></script>
<style>button, iframe { display: block; width: 240px; height: 40px; margin: 6px; border: 0; }</style></head><body>
<button id="mic">mic</button><button id="geo">geo</button><button id="notify">notify</button>
<button id="pair">pair</button><button id="both">both</button>
<iframe id="stranger" src="https://other.test/frame?do=mic,geo,notify,clip"></iframe>
<iframe id="delegated" allow="camera" src="https://evil.example/frame?do=cam"></iframe>
<script>""" + CALLS + """
['mic', 'geo', 'notify', 'both'].forEach(function (n) {
  document.getElementById(n).onclick = function () { run([n], n); };
});
document.getElementById('pair').onclick = function () { run(['mic', 'notify'], 'pair'); };
function state(name) {
  return navigator.permissions.query({name: name}).then(function (s) { return s.state; },
                                                       function (e) { return 'error ' + e.name; });
}
Promise.all([state('microphone'), state('camera'), state('geolocation')]).then(function (s) {
  __report('state', {notification: Notification.permission, microphone: s[0], camera: s[1], geolocation: s[2]});
});
var centers = {};
document.querySelectorAll('[id]').forEach(function (el) { centers[el.id] = __center(el); });
__report('centers', centers);
</script></body></html>"""


class Prompts(unittest.TestCase):
    def launch(self, s):
        # WebKit's mock microphone and camera: the test machine has none.
        app = s.launch([velmor_e2e.program("VELMOR_DESKTOP")], env={"VELMOR_TEST_MOCK_CAPTURE": "1"})
        wid = s.display.wait_window(name="^Velmor AI$", pid=app.pid)
        return app, wid

    def prompts(self, s, app, name=" wants to "):
        # xdotool joins a name and a pid with "or": the pid is checked here.
        return [w for w in s.display.find_windows(name=name) if s.display.window_pid(w) == app.pid]

    def prompt(self, s, app, question):
        return s.display.wait(lambda: (self.prompts(s, app, "^" + re.escape(question) + "$") or [None])[0], 20,
                              f"the prompt {question!r}")

    def gone(self, s, window):
        # Asked of the window itself: a search of the window list may miss
        # a window that is there.
        try:
            s.display.run(["xwininfo", "-id", str(window)])
            return False
        except RuntimeError:
            return True

    def allow(self, s, prompt):
        # Placed by the window manager once it is active. The buttons share the
        # bottom row: Block on the left, Allow on the right.
        s.display.focus(prompt)
        area = s.display.geometry(prompt)
        s.display.click(prompt, area.width * 3 // 4, area.height - 14)

    def block(self, s, prompt):
        # Block has the focus: Enter never grants anything.
        s.display.key("Return", wid=prompt)

    def click(self, s, wid, target, report):
        seen = len(s.web.results_named(report))
        s.display.click_css(wid, self.centers[target])
        return lambda: s.web.wait_result(report, after=seen)

    def asked(self, s, app, wid, target, report, question, answer):
        """Clicks `target`, answers the prompt with `question`; the page's result."""
        result = self.click(s, wid, target, report)
        prompt = self.prompt(s, app, question)
        s.screenshot(f"prompt-{target}")
        answer(s, prompt)
        value = result()
        s.display.wait(lambda: self.gone(s, prompt), 10, "the prompt gone")
        return value

    def unasked(self, s, app, wid, target, report):
        """Clicks `target`: the page's result arrives with no prompt shown."""
        value = self.click(s, wid, target, report)()
        self.assertEqual(self.prompts(s, app), [])
        return value

    @staticmethod
    def command(pid):
        try:
            with open(f"/proc/{pid}/comm") as f:
                return f.read().strip()
        except OSError:
            return None

    def answers_file(self, s):
        found = list(s.profile.data.glob("*/permissions.json"))
        return found[0] if found else None

    def test_asked_kept_and_frames(self):
        pages = {"/": PAGE, "/frame": FRAME}
        with velmor_e2e.Session("permissions-prompts", pages=pages, wm=True, notifications=True) as s:
            # A fresh profile: each kind is asked, in the top-level site's name.
            app, wid = self.launch(s)
            self.centers = s.web.wait_result("centers")
            self.assertEqual(s.web.wait_result("state")["notification"], "default")
            self.assertEqual(self.asked(s, app, wid, "mic", "mic", f"{HOST} wants to use your microphone",
                                        self.allow), {"mic": "ok audio"})
            self.assertEqual(self.asked(s, app, wid, "geo", "geo", f"{HOST} wants to know your location",
                                        self.block), {"geo": "error 1"})
            self.assertEqual(self.asked(s, app, wid, "notify", "notify", f"{HOST} wants to show notifications",
                                        self.allow), {"notify": "granted"})
            shown = s.notifications.wait_shown(lambda n: n["summary"] == "Velmor test")
            self.assertIn(f"sent by {HOST}", shown["body"])

            # A frame of another origin without a delegation is refused
            # everything, unasked (the clipboard too, which the engine does
            # not check itself); one with allow="camera" is asked, in the
            # name of the page that embeds it.
            self.assertEqual(self.unasked(s, app, wid, "stranger", "frame-other.test"),
                             {"mic": "refused NotAllowedError", "geo": "error 1", "notify": "denied",
                              "clip": "refused NotAllowedError"})
            self.assertEqual(self.asked(s, app, wid, "delegated", "frame-evil.example",
                                        f"{HOST} wants to use your camera", self.block),
                             {"cam": "refused NotAllowedError"})
            finish(self, s, app, wid)
            self.assertEqual(json.loads(self.answers_file(s).read_text()),
                             {"origins": {f"https://{HOST}": {"microphone": "allow", "geolocation": "block",
                                                              "notifications": "allow", "camera": "block"}}})

            # The next start: every answer holds, and nothing is asked.
            s.web.clear()
            app, wid = self.launch(s)
            # The granted kinds read as granted before any request; the engine
            # reports a blocked one as "prompt" until the page asks for it, as
            # a guard against fingerprinting.
            state = s.web.wait_result("state")
            self.assertEqual((state["notification"], state["microphone"]), ("granted", "granted"))
            shown_before = len(s.notifications.shown())
            self.assertEqual(self.unasked(s, app, wid, "mic", "mic"), {"mic": "ok audio"})
            self.assertEqual(self.unasked(s, app, wid, "geo", "geo"), {"geo": "error 1"})
            # The microphone with the blocked camera: refused whole.
            self.assertEqual(self.unasked(s, app, wid, "both", "both"), {"both": "refused NotAllowedError"})
            self.assertEqual(self.unasked(s, app, wid, "delegated", "frame-evil.example"),
                             {"cam": "refused NotAllowedError"})
            self.assertEqual(self.unasked(s, app, wid, "notify", "notify"), {"notify": "granted"})
            s.notifications.wait_shown(lambda n: n["summary"] == "Velmor test", after=shown_before)
            finish(self, s, app, wid)

            # Control: without the answers (a damaged file) the site is asked
            # again. Two requests at once get one prompt after the other; one
            # closed unanswered refuses this once and keeps nothing. The
            # damaged file is kept aside, unchanged.
            answers = self.answers_file(s)
            answers.write_text("{ damaged")
            s.web.clear()
            app, wid = self.launch(s)
            self.centers = s.web.wait_result("centers")
            self.assertEqual(s.web.wait_result("state")["microphone"], "prompt")
            result = self.click(s, wid, "pair", "pair")
            questions = {f"{HOST} wants to use your microphone": lambda p: s.display.key("Escape", wid=p),
                         f"{HOST} wants to show notifications": lambda p: self.block(s, p)}
            for _ in range(2):
                prompt = s.display.wait(lambda: (self.prompts(s, app) or [None])[0], 20, "a prompt")
                self.assertEqual(len(self.prompts(s, app)), 1)
                questions.pop(s.display.window_name(prompt))(prompt)
                s.display.wait(lambda: self.gone(s, prompt), 10, "the prompt answered")
            self.assertEqual(result(), {"mic": "refused NotAllowedError", "notify": "denied"})
            # Both devices in one request: one prompt for the two.
            self.assertEqual(self.asked(s, app, wid, "both", "both", f"{HOST} wants to use your camera and microphone",
                                        self.allow), {"both": "ok audio,video"})

            # A prompt whose page's process ends goes with it.
            s.display.click_css(wid, self.centers["geo"])
            prompt = self.prompt(s, app, f"{HOST} wants to know your location")
            web_processes = [pid for pid in app.tree() if self.command(pid) == "WebKitWebProces"]
            self.assertTrue(web_processes)
            for pid in web_processes:
                os.kill(pid, signal.SIGKILL)
            s.display.wait(lambda: self.gone(s, prompt), 10, "the prompt gone with its page")
            finish(self, s, app, wid)
            self.assertIn("were not read", app.stderr())
            self.assertEqual(json.loads(answers.read_text()),
                             {"origins": {f"https://{HOST}": {"notifications": "block", "camera": "allow",
                                                              "microphone": "allow"}}})
            self.assertEqual(answers.with_name("permissions.json.damaged").read_text(), "{ damaged")


if __name__ == "__main__":
    velmor_e2e.main()
