"""Media as the product's engine plays it: an MP4 of H.264 video with AAC
sound and an M4A of AAC sound play, the video's pictures on screen; a sound the
product's page starts long after the user's click plays (after a timer, beyond
the engine's own few seconds, and after a slow fetch), as do a sound context and
speech, in the page and in the frames of its origin, also those made after the
click (one of them about:blank), and a sound context made before the click runs once the page asks after
it. Sound before any interaction is refused everywhere; so is sound from a
frame of another origin that was never clicked (by play(), by a fresh frame's
play(), with a forged activation, by autoplay, by unmuting, by a sound context,
by speech, also where the page lets it autoplay), and from a frame of the
page's origin made inside such a frame after the click; that frame may still
play muted, and a frame of another origin that was clicked may sound.

The fixtures were made with ffmpeg:
  ffmpeg -f lavfi -i "color=c=0xE01060:s=160x120:r=15:d=3" -f lavfi -i "sine=f=440:d=3:sample_rate=44100"
         -c:v libx264 -profile:v baseline -pix_fmt yuv420p -crf 35 -c:a aac -b:a 32k -ac 1
         -movflags +faststart -shortest h264-aac.mp4
  ffmpeg -f lavfi -i "sine=f=440:d=3:sample_rate=44100" -c:a aac -b:a 32k -ac 1 -movflags +faststart aac.m4a
"""

import io
import math
import os
import struct
import sys
import unittest
import wave
from pathlib import Path

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import velmor_e2e  # noqa: E402
from velmor_e2e import shell  # noqa: E402

FIXTURES = Path(__file__).resolve().parent / "fixtures"
VIDEO_RGB = (0xE0, 0x10, 0x60)  # the fixture's one colour
# Well past the engine's transient activation (5 s, as in the product's
# engine), which WebKit's own rule for sound keeps to, and past the engine's
# own carrying of a click through a fetch (10 s).
LATER_MS = 16000
SLOW_FETCH_S = 11.0

# Each sound attempt reports "ok" when play() resolved, else the error's name.
SOUND = r"""
function sound(name, src) {
  var a = new Audio(src);
  a.play().then(function () { a.pause(); __report(name, 'ok'); },
                function (e) { __report(name, e.name); });
}
// "start" when speech began, else the error's name.
function speech(name, synthesis) {
  var u = new SpeechSynthesisUtterance('ready');
  u.onstart = function () { __report(name, 'start'); speechSynthesis.cancel(); };
  u.onerror = function (e) { __report(name, e.error); };
  (synthesis || speechSynthesis).speak(u);
}
// The state after the page asks the context to run.
function context(name) {
  var c = new AudioContext();
  c.resume().catch(function () {});
  setTimeout(function () { __report(name, c.state); c.close(); }, 500);
}
"""

PAGE = """<!doctype html><html><head><script src="/__harness.js"></script>
<style>body { margin: 0; background: #fff; } video { display: block; width: 320px; height: 240px; }
button { font: 24px sans-serif; } iframe { width: 300px; height: 120px; border: 0; }</style></head><body>
<video id="v" muted playsinline src="/media/h264-aac.mp4"></video>
<button id="go">Ask</button>
<iframe id="stranger" src="https://other.test/frame"></iframe>
<iframe id="clicked" src="https://evil.example/frame"></iframe>
<iframe id="own" src="/inner?own"></iframe>
<iframe id="allowed" allow="autoplay" src="https://www.other.test/inner?allowed"></iframe>
<script>SOUND
var v = document.getElementById('v');
__report('types', { mp4: v.canPlayType('video/mp4; codecs="avc1.42E01E, mp4a.40.2"'),
                    m4a: new Audio().canPlayType('audio/mp4; codecs="mp4a.40.2"') });
function playing(name, media) {
  media.addEventListener('error', function () { __report(name, { error: media.error && media.error.code }); });
  media.addEventListener('timeupdate', function once() {
    if (media.currentTime < 0.4) return;
    media.removeEventListener('timeupdate', once);
    __report(name, { width: media.videoWidth || 0, height: media.videoHeight || 0, box: __center(media) });
  });
  media.play().catch(function (e) { __report(name, { error: e.name }); });
}
playing('mp4', v);
var m4a = new Audio('/media/aac.m4a');
m4a.muted = true;
playing('m4a', m4a);

sound('before', '/tone.wav');
context('before-context');
speech('before-speech');
var early = new AudioContext();
__report('button', __center(document.getElementById('go')));
__report('frame-box', __center(document.getElementById('clicked')));
document.getElementById('go').addEventListener('click', function () {
  __report('clicked', 1);
  // Asked to run after the click, outside it.
  setTimeout(function () {
    early.resume().then(function () { __report('early-context', early.state); });
  }, 0);
  setTimeout(function () {
    sound('late', '/tone.wav');
    context('late-context');
    speech('late-speech');
    var blank = document.createElement('iframe');
    document.body.appendChild(blank);
    var a = new blank.contentWindow.Audio('/tone.wav');
    a.play().then(function () { a.pause(); __report('blank', 'ok'); }, function (e) { __report('blank', e.name); });
    ['stranger', 'own', 'allowed'].forEach(function (id) {
      document.getElementById(id).contentWindow.postMessage('now', '*');
    });
  }, LATER);
  fetch('/slow-tone.wav').then(function (r) { return r.blob(); }).then(function (b) {
    sound('fetched', URL.createObjectURL(b));
  });
});
</script></body></html>""".replace("SOUND", SOUND).replace("LATER", str(LATER_MS))

# A frame of another origin: the never-clicked one tries when told, the
# clicked one a few seconds after its own click.
FRAME = """<!doctype html><html><head><script src="/__harness.js"></script></head><body style="margin:0">
<button id="b" style="font: 24px sans-serif">Frame</button>
<script>SOUND
var name = location.hostname;
window.addEventListener('message', function () {
  sound(name, '/tone.wav');
  context(name + '-context');
  var quiet = new Audio('/tone.wav');
  quiet.muted = true;
  quiet.play().then(function () { quiet.pause(); __report(name + '-muted', 'ok'); },
                    function (e) { __report(name + '-muted', e.name); });
  // Neither a built-in of a fresh frame nor a forged activation helps it.
  var fresh = document.createElement('iframe');
  document.body.appendChild(fresh);
  var a = new Audio('/tone.wav');
  fresh.contentWindow.HTMLMediaElement.prototype.play.call(a).then(
    function () { a.pause(); __report(name + '-fresh', 'ok'); }, function (e) { __report(name + '-fresh', e.name); });
  speech(name + '-speech');
  speech(name + '-fresh-speech', fresh.contentWindow.speechSynthesis);
  // A context held before the click starts neither by a source's start() nor
  // by a resume() found further up its prototypes.
  var started = new AudioContext(), tone = started.createOscillator();
  tone.connect(started.destination);
  tone.start();
  for (var p = Object.getPrototypeOf(AudioContext.prototype); p; p = Object.getPrototypeOf(p)) {
    if (Object.prototype.hasOwnProperty.call(p, 'resume')) p.resume.call(started).catch(function () {});
  }
  setTimeout(function () { __report(name + '-started-context', started.state); started.close(); }, 500);
  var made = new fresh.contentWindow.AudioContext();
  made.resume();
  setTimeout(function () { __report(name + '-fresh-context', made.state); made.close(); }, 500);
  Object.defineProperty(Navigator.prototype, 'userActivation', { get: function () { return { hasBeenActive: true }; } });
  sound(name + '-forged', '/tone.wav');
  var auto = document.createElement('audio');
  auto.autoplay = true;
  auto.src = '/tone.wav';
  auto.addEventListener('canplaythrough', function () {
    setTimeout(function () { __report(name + '-autoplay', auto.paused ? 'paused' : 'playing'); }, 500);
  });
  document.body.appendChild(auto);
  var unmuted = new Audio('/tone.wav');
  unmuted.muted = true;
  unmuted.play().then(function () {
    unmuted.muted = false;
    setTimeout(function () { __report(name + '-unmuted', unmuted.paused || unmuted.muted ? 'quiet' : 'sounding'); },
               300);
  }, function (e) { __report(name + '-unmuted', e.name); });
});
document.getElementById('b').addEventListener('click', function () {
  setTimeout(function () { sound(name + '-late', '/tone.wav'); }, LATER);
});
var r = document.getElementById('b').getBoundingClientRect();
__report(name + '-button', { x: r.left + r.width / 2, y: r.top + r.height / 2 });
</script></body></html>""".replace("SOUND", SOUND).replace("LATER", str(LATER_MS))


# A frame that tries as it loads and when told, named by its query. A frame the
# page holds holds one of the page's origin, and when told makes another, whose
# document is newer than the click.
def frame_of_page(name):
    return f"""var inner = document.createElement('iframe');
  inner.src = 'https://velmor.ai/inner?' + name + '-{name}';
  document.body.appendChild(inner);"""


INNER = """<!doctype html><html><head><script src="/__harness.js"></script></head><body>
<script>SOUND
var name = location.search.slice(1);
var held = name.indexOf('-') < 0;
if (held) {
  OWN
}
sound(name + '-load', '/tone.wav');
window.addEventListener('message', function () {
  sound(name, '/tone.wav');
  for (var i = 0; i < frames.length; i++) frames[i].postMessage('now', '*');
  if (held) {
    MADE
  }
});
</script></body></html>""".replace("SOUND", SOUND).replace("OWN", frame_of_page("own")).replace(
    "MADE", frame_of_page("made"))


def tone():
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(22050)
        w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / 22050)))
                               for i in range(22050)))
    return out.getvalue()


class Media(unittest.TestCase):
    def test_codecs_and_late_sound(self):
        wav = tone()
        pages = {"/": PAGE, "/tone.wav": wav,
                 "/slow-tone.wav": velmor_e2e.Response(wav, content_type="audio/wav", delay=SLOW_FETCH_S)}
        with velmor_e2e.Session("profile-media", pages=pages, wm=False) as s:
            s.web.add_folder("/media/", FIXTURES)
            for host in ("other.test", "evil.example"):
                s.web.add("/frame", FRAME, host=host)
            for host in ("other.test", "evil.example", "www.other.test"):
                s.web.add("/tone.wav", wav, host=host)
            for host in ("velmor.ai", "www.other.test"):
                s.web.add("/inner", INNER, host=host)
            app, wid = shell.launch(s)

            self.assertEqual(s.web.wait_result("types"), {"mp4": "probably", "m4a": "probably"})
            video = s.web.wait_result("mp4")
            self.assertEqual((video.get("width"), video.get("height")), (160, 120), video)
            self.assertIn("width", s.web.wait_result("m4a"))
            origin = s.display.geometry(wid)
            box = video["box"]
            s.display.wait_pixel(origin.x + int(box["x"]), origin.y + int(box["y"]), VIDEO_RGB, tolerance=40)

            # No interaction yet: no sound, as in the product's engine, in any document.
            for name in ("before", "own-load", "own-own-load", "allowed-load", "allowed-own-load"):
                self.assertEqual(s.web.wait_result(name), "NotAllowedError", name)
            self.assertEqual(s.web.wait_result("before-context"), "suspended")
            self.assertEqual(s.web.wait_result("before-speech"), "not-allowed")

            s.display.click_css(wid, s.web.wait_result("button"))
            s.web.wait_result("clicked")
            # A frame of another origin that the user clicks may sound later too.
            frame = s.web.wait_result("frame-box")
            button = s.web.wait_result("evil.example-button")
            s.display.click_css(wid, {"x": frame["x"] - frame["width"] / 2 + button["x"],
                                      "y": frame["y"] - frame["height"] / 2 + button["y"],
                                      "dpr": frame.get("dpr", 1)})
            self.assertEqual(s.web.wait_result("early-context"), "running")
            # Long after the click the page and the frames of its origin below it
            # may still start sound, also one made after the click; a frame of
            # another origin gets nothing from the page's click, even where the
            # page lets it autoplay, nor does a newer frame inside it. A frame of
            # the page's origin that was there has the click too, as in the
            # product's engine.
            late = {"late": "ok", "late-context": "running", "late-speech": "start", "blank": "ok", "evil.example-late": "ok", "own": "ok", "own-own": "ok",
                    "own-made-load": "ok", "allowed": "NotAllowedError", "allowed-own": "ok",
                    "allowed-made-load": "NotAllowedError"}
            for name, expected in late.items():
                self.assertEqual(s.web.wait_result(name, timeout=LATER_MS / 1000 + 15), expected, name)

            # The stranger's frame was never clicked: the page's interaction is not its.
            self.assertEqual(s.web.wait_result("other.test"), "NotAllowedError")
            self.assertEqual(s.web.wait_result("other.test-context"), "suspended")

            self.assertEqual(s.web.wait_result("other.test-muted"), "ok")  # silence needs no click
            self.assertEqual(s.web.wait_result("other.test-fresh"), "NotAllowedError")
            self.assertEqual(s.web.wait_result("other.test-fresh-context"), "suspended")
            self.assertEqual(s.web.wait_result("other.test-started-context"), "suspended")
            self.assertEqual(s.web.wait_result("other.test-speech"), "not-allowed")
            self.assertEqual(s.web.wait_result("other.test-fresh-speech"), "not-allowed")
            self.assertEqual(s.web.wait_result("other.test-forged"), "NotAllowedError")
            self.assertEqual(s.web.wait_result("other.test-autoplay"), "paused")
            self.assertEqual(s.web.wait_result("other.test-unmuted"), "quiet")
            self.assertEqual(s.web.wait_result("fetched", timeout=30), "ok")
            shell.finish(self, s, app, wid)


if __name__ == "__main__":
    velmor_e2e.main()
