"""The retry screen of the real program, with the product origin unreachable,
draws its Chinese line with real glyphs. A second run, with every font that
covers Chinese hidden from fontconfig, shows what a machine without such a font
draws (one missing-glyph box per character) and that this test tells it apart."""

import subprocess
import unittest
from pathlib import Path

import velmor_e2e

BACKGROUND = (0xF6, 0xF1, 0xE3)
HEADING = (0x1C, 0x19, 0x17)
PARAGRAPH = (0x57, 0x53, 0x4E)
CHINESE_LINE = "请检查网络连接后重试。"

# A pixel is ink when one channel is this far from the background: the solid
# part of a stroke, not the faint edge of its antialiasing.
INK = 60


def ink_mask(image):
    """One byte per pixel, 1 where the picture has ink."""
    channels = []
    for c in range(3):
        table = bytes(1 if abs(v - BACKGROUND[c]) > INK else 0 for v in range(256))
        channels.append(image.data[c::3].translate(table))
    return bytes(a | b | c for a, b, c in zip(*channels))


def near(pixel, colour, tolerance=12):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))


def text_lines(image, mask):
    """Bands of rows with ink, top to bottom: (top, bottom, left, right, colour),
    colour the darkest pixel of the band (a line's text colour)."""
    w = image.width
    lines, top = [], None
    for y in range(image.height + 1):
        inked = y < image.height and 1 in mask[y * w:(y + 1) * w]
        if inked and top is None:
            top = y
        elif not inked and top is not None:
            columns = [x for x in range(w) if any(mask[r * w + x] for r in range(top, y))]
            darkest = min((image.pixel(x, r) for r in range(top, y) for x in columns), key=sum)
            lines.append((top, y, columns[0], columns[-1] + 1, darkest))
            top = None
    return lines


def glyphs(image, mask, line):
    """The ink of one text line cut at blank columns: each piece as the tuple of
    its rows, cropped to its ink."""
    top, bottom, left, right, _ = line
    w = image.width
    blank = [not any(mask[r * w + x] for r in range(top, bottom)) for x in range(left, right)]
    pieces, start = [], None
    for i, empty in enumerate(blank + [True]):
        if not empty and start is None:
            start = i
        elif empty and start is not None:
            rows = [bytes(mask[r * w + left + start:r * w + left + i]) for r in range(top, bottom)]
            while rows and not any(rows[0]):
                rows.pop(0)
            while rows and not any(rows[-1]):
                rows.pop()
            pieces.append(tuple(rows))
            start = None
    return pieces


def chinese_line(image):
    """The paragraph's second line, the pieces of its ink, or None while the
    page does not show it yet."""
    mask = ink_mask(image)
    paragraph = [line for line in text_lines(image, mask) if near(line[4], PARAGRAPH)]
    if len(paragraph) != 2:
        return None
    return glyphs(image, mask, paragraph[1])


def hidden_cjk_fonts(folder):
    """A fontconfig file that loads the system's configuration but rejects every
    font covering Chinese, as on a machine that has none."""
    files = subprocess.run(["fc-list", ":lang=zh", "file"], capture_output=True, text=True, check=True).stdout
    paths = sorted({line.split(":")[0].strip() for line in files.splitlines() if line.strip()})
    rejects = "".join(f"<glob>{p}</glob>" for p in paths)
    conf = Path(folder) / "no-cjk-fonts.conf"
    conf.write_text('<?xml version="1.0"?><!DOCTYPE fontconfig SYSTEM "fonts.dtd"><fontconfig>'
                    "<include>/etc/fonts/fonts.conf</include>"
                    f"<selectfont><rejectfont>{rejects}</rejectfont></selectfont></fontconfig>", encoding="utf-8")
    return conf, paths


class RetryScreen(unittest.TestCase):
    def show_retry_screen(self, s, label, env=None):
        app = s.launch([velmor_e2e.program("VELMOR_DESKTOP")], env=env, name=f"velmor-desktop-{label}")
        wid = s.display.wait_window(name="^Velmor AI$", pid=app.pid)

        def shown():
            picture = s.display.capture(wid)
            return chinese_line(picture) if picture.pixel(5, 5) == BACKGROUND else None
        try:
            pieces = s.display.wait(shown, 30, "the retry screen with its two paragraph lines")
        finally:
            s.screenshot(f"retry-screen-{label}", wid)
        s.display.close_window(wid)
        self.assertEqual(app.wait(20), 0)
        return pieces

    def test_the_chinese_line_is_drawn_with_real_glyphs(self):
        # Nothing listens on port 443: the start address cannot be reached.
        with velmor_e2e.Session("retry-chinese-glyphs", https_ports=(8443,), http_ports=(),
                                untrusted_port=None) as s:
            conf, cjk_fonts = hidden_cjk_fonts(s.tmp)
            self.assertNotEqual(cjk_fonts, [], "no installed font covers Chinese (scripts/setup.sh installs one)")

            boxes = self.show_retry_screen(s, "without-cjk-fonts", {"FONTCONFIG_FILE": str(conf)})
            # One box per character, all alike: the picture this test must refuse.
            self.assertEqual(len(boxes), len(CHINESE_LINE), boxes)
            self.assertEqual(len(set(boxes)), 1, "the missing-glyph boxes differ from one another")
            box = boxes[0]

            drawn = self.show_retry_screen(s, "installed-fonts")
            self.assertNotIn(box, drawn, "a character is drawn as the missing-glyph box")
            # Ten different characters and a full stop: pieces repeat only where
            # two characters share a component, and most of them differ.
            most_repeated = max(drawn.count(piece) for piece in drawn)
            self.assertLessEqual(most_repeated, 2, "repeated shapes, as missing glyphs would be")
            self.assertGreaterEqual(len(set(drawn)), len(CHINESE_LINE) - 2,
                                    f"only {len(set(drawn))} different shapes in the line")


if __name__ == "__main__":
    velmor_e2e.main()
