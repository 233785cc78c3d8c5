"""The capture script of the real program refuses a file too large for the page
to encode, before it reads it, with its console report and the reason; the page
lives on and saves a small file after. The large blobs are made of one
mebibyte repeated, so they cost the test next to nothing."""

import unittest

import velmor_e2e
from velmor_e2e.shell import launch, finish, wait_for, revealed_paths

MIB = 1024 * 1024
MOST_BYTES = 768 * MIB

# (anchor, blob size): just over the bound, and past what 32 bits can count.
TOO_LARGE = [("over-by-one", MOST_BYTES + 1), ("over-4-gib", 4096 * MIB + 5)]

PAGE = """<!doctype html><html><head><script src="/__harness.js"></script></head><body>
<div id="anchors"></div>
<script>
console.error = function (text, error) { __report('console', [String(text), String(error)]); };
var mib = new Blob([new Uint8Array(1024 * 1024)]);
function repeated(size) {
  var parts = [];
  for (var i = 0; i < Math.floor(size / (1024 * 1024)); i++) parts.push(mib);
  parts.push(new Uint8Array(size % (1024 * 1024)));
  return new Blob(parts);
}
var centres = {};
function anchor(id, blob) {
  var a = document.createElement('a');
  a.id = id;
  a.download = id + '.bin';
  a.textContent = id;
  a.style.cssText = 'display:block;width:240px;height:50px';
  a.href = URL.createObjectURL(blob);
  document.getElementById('anchors').appendChild(a);
  centres[id] = { centre: __center(a), size: blob.size };
}
@ANCHORS@
anchor('small', new Blob(['small file']));
__report('ready', centres);
</script></body></html>"""


def refusal(size):
    return ["[velmor] save failed",
            f"RangeError: file too large to save: {size} bytes, more than the {MOST_BYTES} bytes (768 MiB) "
            "the page can hand over"]


class CaptureBound(unittest.TestCase):
    def test_a_file_over_the_bound_is_refused_with_the_reason_and_the_page_saves_on(self):
        anchors = "\n".join(f"anchor('{name}', repeated({size}));" for name, size in TOO_LARGE)
        with velmor_e2e.Session("downloads-capture-bound", pages={"/": PAGE.replace("@ANCHORS@", anchors)}) as s:
            app, wid = launch(s)
            ready = s.web.wait_result("ready")
            for count, (name, size) in enumerate(TOO_LARGE, 1):
                with self.subTest(name=name):
                    self.assertEqual(ready[name]["size"], size)
                    s.display.click_css(wid, ready[name]["centre"])
                    reports = wait_for(lambda: s.web.results_named("console")[count - 1:count], f"the refusal of {name}")
                    self.assertEqual(reports[0], refusal(size))

            s.display.click_css(wid, ready["small"]["centre"])
            small = s.profile.downloads / "small.bin"
            wait_for(lambda: small.exists() and small.read_bytes() == b"small file", "small.bin")
            wait_for(lambda: small in revealed_paths(s), "small.bin revealed")
            self.assertEqual(sorted(p.name for p in s.profile.downloads.iterdir()), ["small.bin"])
            self.assertEqual(len(s.web.results_named("console")), len(TOO_LARGE))
            finish(self, s, app, wid)


if __name__ == "__main__":
    velmor_e2e.main()
