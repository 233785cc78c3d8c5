"""What reaches the speakers: nothing before the window's first click, though
a frame of another origin starts sound that the page's own rules do not catch
(an element outside the document that starts itself); after the click the
page's sound is heard.

A private PulseAudio server with one null sink stands in for the speakers; its
monitor is recorded while the page plays.
"""

import array
import math
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import velmor_e2e  # noqa: E402
from velmor_e2e import shell  # noqa: E402

RATE = 8000
HEARD_RMS = 300  # the tone is at 8000 of 32767; recorded silence is 0
LISTEN_S = 1.5

# The page's answer starts once the frame's sound has stopped and let go of
# its player, one sound at a time.
PAGE = """<!doctype html><html><head><script src="/__harness.js"></script></head><body style="margin:0">
<button id="go" style="font: 32px sans-serif">Speak</button>
<iframe id="stranger" src="https://other.test/frame"></iframe>
<script>
__report('button', __center(document.getElementById('go')));
document.getElementById('go').addEventListener('click', function () {
  __report('clicked', 1);
  document.getElementById('stranger').contentWindow.postMessage('stop', '*');
});
window.addEventListener('message', function (e) {
  if (e.data !== 'stopped') return;
  var answer = new Audio('/tone.wav');
  answer.loop = true;
  answer.play().then(function () { __report('answer', 'ok'); }, function (e) { __report('answer', e.name); });
});
</script></body></html>"""

# A looped tone that starts itself outside the document, reports once it has
# played a while, and stops when told.
FRAME = """<!doctype html><html><head><script src="/__harness.js"></script></head><body>
<script>
var loop = new Audio('/tone.wav');
loop.loop = true;
loop.autoplay = true;
loop.addEventListener('timeupdate', function once() {
  if (loop.currentTime < 0.3) return;
  loop.removeEventListener('timeupdate', once);
  __report('frame', 'playing');
});
window.addEventListener('message', function (e) {
  if (e.data !== 'stop') return;
  loop.pause();
  loop.removeAttribute('src');
  loop.load();
  parent.postMessage('stopped', '*');
});
</script></body></html>"""


def tone():
    samples = [int(8000 * math.sin(2 * math.pi * 440 * i / 22050)) for i in range(22050)]
    data = struct.pack(f"<{len(samples)}h", *samples)
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(data), b"WAVE", b"fmt ", 16, 1, 1, 22050,
                         44100, 2, 16, b"data", len(data))
    return header + data


class Heard(unittest.TestCase):
    def listen(self, s, server, label):
        """The loudest 100 ms (root mean square) on the speakers over a while."""
        out = s.tmp / f"{label}.raw"
        rec = s.launch(["parec", f"--server={server}", "--device=speakers.monitor", "--raw", "--format=s16le",
                        f"--rate={RATE}", "--channels=1", "--latency-msec=50", str(out)], name=f"parec-{label}")
        shell.wait_for(lambda: out.exists() and out.stat().st_size >= 2 * RATE // 10, f"{label}: recording")
        start = out.stat().st_size
        shell.wait_for(lambda: out.stat().st_size - start >= int(2 * RATE * LISTEN_S), f"{label}: {LISTEN_S} s")
        rec.stop()
        samples = array.array("h", out.read_bytes()[start - start % 2:])
        window = RATE // 10
        return max(math.sqrt(sum(x * x for x in samples[i:i + window]) / window)
                   for i in range(0, len(samples) - window + 1, window))

    def test_nothing_before_the_first_click(self):
        wav = tone()
        with velmor_e2e.Session("profile-heard", pages={"/": PAGE, "/tone.wav": wav}, wm=False) as s:
            s.web.add("/frame", FRAME, host="other.test")
            s.web.add("/tone.wav", wav, host="other.test")
            socket = s.tmp / "pulse" / "native"
            socket.parent.mkdir()
            server = f"unix:{socket}"
            s.launch(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                      "--log-target=stderr", "--load=module-null-sink sink_name=speakers rate=44100",
                      f"--load=module-native-protocol-unix socket={socket} auth-anonymous=1"], name="pulseaudio")
            shell.wait_for(lambda: s.run(["pactl", f"--server={server}", "info"]).returncode == 0, "the sound server")
            app = s.launch([velmor_e2e.program("VELMOR_DESKTOP")], env={"PULSE_SERVER": server})
            wid = s.display.wait_window(name="^Velmor AI$", pid=app.pid)

            self.assertEqual(s.web.wait_result("frame"), "playing")
            self.assertLess(self.listen(s, server, "before"), HEARD_RMS)

            s.display.click_css(wid, s.web.wait_result("button"))
            s.web.wait_result("clicked")
            self.assertEqual(s.web.wait_result("answer"), "ok")
            self.assertGreater(self.listen(s, server, "after"), HEARD_RMS)
            shell.finish(self, s, app, wid)


if __name__ == "__main__":
    velmor_e2e.main()
