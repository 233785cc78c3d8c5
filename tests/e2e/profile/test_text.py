"""Text as the product's engine draws it: an emoji in colour, and spelling
checked as the user types, a misspelled word marked in the window's pixels
while correct words, and a field that asks for no checking, stay unmarked."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import velmor_e2e  # noqa: E402
from velmor_e2e import shell  # noqa: E402

PAGE = """<!doctype html><html><head><script src="/__harness.js"></script>
<style>body { margin: 20px; background: #fff; color: #000; font: 28px sans-serif; }
#emoji { font-size: 96px; line-height: 1; display: inline-block; }
input { display: block; font: 28px sans-serif; width: 700px; margin: 16px 0; padding: 4px;
        border: 1px solid #888; color: #000; background: #fff; outline: none; caret-color: transparent; }</style>
</head><body>
<span id="emoji">&#x1F34E;</span>
<input id="wrong"><input id="right"><input id="off" spellcheck="false">
<script>
var boxes = {};
['emoji', 'wrong', 'right', 'off'].forEach(function (id) { boxes[id] = __center(document.getElementById(id)); });
requestAnimationFrame(function () { requestAnimationFrame(function () { __report('boxes', boxes); }); });
document.addEventListener('input', function (e) { __report('typed:' + e.target.id, e.target.value); });
document.addEventListener('focusin', function (e) { __report('focused', e.target.id); });
</script></body></html>"""

MISSPELLED = "Ths sentense is wrng "
CORRECT = "This sentence is right "


def red(pixel):
    r, g, b = pixel
    return r > 150 and g < 110 and b < 110


def count(image, box, test, origin):
    left = origin.x + int(box["x"] - box["width"] / 2)
    top = origin.y + int(box["y"] - box["height"] / 2)
    return sum(1 for y in range(top, top + int(box["height"]))
               for x in range(left, left + int(box["width"])) if test(image.pixel(x, y)))


class Text(unittest.TestCase):
    def test_emoji_and_spelling(self):
        with velmor_e2e.Session("profile-text", pages={"/": PAGE}, wm=False) as s:
            app, wid = shell.launch(s)
            boxes = s.web.wait_result("boxes")
            origin = s.display.geometry(wid)

            # The red apple: its pixels are red, not a black outline or a box.
            shell.wait_for(lambda: count(s.display.capture(), boxes["emoji"], red, origin) > 500, "a red emoji")

            for field, text in (("wrong", MISSPELLED), ("right", CORRECT), ("off", MISSPELLED)):
                # WebKit may hand the page a key pressed just after a click
                # before the click itself: the keys wait for the focus.
                focused = len(s.web.results_named("focused"))
                s.display.click_css(wid, boxes[field])
                shell.wait_for(lambda: field in s.web.results_named("focused")[focused:], f"the focus in {field}")
                s.display.type_text(text)
                # Each report is a request of its own: they may come in any order.
                try:
                    shell.wait_for(lambda: text in s.web.results_named("typed:" + field), f"{text!r} typed")
                except TimeoutError as e:
                    typed = {name: s.web.results_named("typed:" + name) for name in ("wrong", "right", "off")}
                    raise AssertionError(f"{e}: the fields reported {typed}") from None

            # The marks come once a word is finished; the other fields are drawn by then too.
            shell.wait_for(lambda: count(s.display.capture(), boxes["wrong"], red, origin) > 20, "spelling marks")
            s.screenshot("spelling")
            image = s.display.capture()
            self.assertEqual(count(image, boxes["right"], red, origin), 0)
            self.assertEqual(count(image, boxes["off"], red, origin), 0)
            shell.finish(self, s, app, wid)


if __name__ == "__main__":
    velmor_e2e.main()
