"""Remembered window geometry in a real GTK window under Xvfb with openbox:
the first start (the whole frame centred), moves and resizes, a maximized
close, a maximized window keeping its own normal size, one over many starts,
a corrupt file, something other than a file at its path, a read-only file and
a record without a window."""

import json
import os
import stat
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import velmor_e2e  # noqa: E402

IDENTIFIER = os.environ.get("VELMOR_IDENTIFIER", "ai.velmor.desktop.shell")
KEYS = ["width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated", "fullscreen"]
PAGE = "<!doctype html><title>w</title><body>window state</body>"


def layout(table):
    """The file exactly as the component lays it out."""
    if not table:
        return "{}"
    entries = []
    for label, record in table.items():
        fields = ",\n".join(f'    "{k}": {json.dumps(record[k])}' for k in KEYS)
        entries.append(f"  {json.dumps(label, ensure_ascii=False)}: {{\n{fields}\n  }}")
    return "{\n" + ",\n".join(entries) + "\n}"


def record(width, height, x, y, prev_x=0, prev_y=0, maximized=False, visible=True, decorated=True, fullscreen=False):
    return dict(zip(KEYS, [width, height, x, y, prev_x, prev_y, maximized, visible, decorated, fullscreen]))


class WindowState(unittest.TestCase):
    def state_file(self, s):
        return Path(s.profile.config) / IDENTIFIER / ".window-state.json"

    def put_file(self, s, text):
        path = self.state_file(s)
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")
        return path

    def launch(self, s):
        app = s.launch([velmor_e2e.program("VELMOR_WINDOW_STATE_APP"), s.url("/")], name="window-state-app")
        wid = s.display.wait_window(name="^Velmor AI$", pid=app.pid)
        self.settle(s, wid)
        return app, wid

    def settle(self, s, wid, timeout=10):
        """Waits until the window has kept the same place and size for a moment."""
        deadline = time.monotonic() + timeout
        last, since = None, time.monotonic()
        while time.monotonic() < deadline:
            now = (self.outer(s, wid), s.display.geometry(wid))
            if now != last:
                last, since = now, time.monotonic()
            elif time.monotonic() - since > 0.8:
                return now
            time.sleep(0.1)
        raise TimeoutError("the window did not settle")

    def outer(self, s, wid):
        """The outer rectangle's top-left corner: the client area less the frame."""
        g = s.display.geometry(wid)
        left, _right, top, _bottom = s.display.frame_extents(wid)
        return g.x - left, g.y - top

    def maximized(self, s, wid):
        return "_NET_WM_STATE_MAXIMIZED_HORZ" in (s.display.property(wid, "_NET_WM_STATE") or "")

    def close(self, s, app, wid):
        s.display.close_window(wid)
        self.assertEqual(app.wait(20), 0, app.stderr())

    def set_maximized(self, s, wid, on):
        s.display.maximize(wid, on)
        s.display._wait(lambda: self.maximized(s, wid) == on, 10,
                        "the window maximized" if on else "the window back to normal")
        self.settle(s, wid)

    def close_maximized_after_move(self, s, x, y):
        """One run: moved to (x, y), maximized, closed. Returns the normal place."""
        app, wid = self.launch(s)
        s.display.xdotool("windowmove", wid, x, y)
        self.settle(s, wid)
        prior = self.outer(s, wid)
        self.set_maximized(s, wid, True)
        self.close(s, app, wid)
        return prior

    def saved(self, s):
        return json.loads(self.state_file(s).read_text(encoding="utf-8"))

    def assert_written(self, s, expected_main, others=None):
        """The file in the exact layout, with window "main" as expected. prev_x and
        prev_y are left out: the engine may report the first placement as a move."""
        text = self.state_file(s).read_text(encoding="utf-8")
        table = json.loads(text)
        self.assertEqual(text, layout(table))
        main = dict(table["main"])
        for key in ("prev_x", "prev_y"):
            main.pop(key)
            expected_main = {k: v for k, v in expected_main.items() if k != key}
        self.assertEqual(main, expected_main)
        self.assertEqual(sorted(table), sorted(["main", *(others or {})]))
        for label, rec in (others or {}).items():
            self.assertEqual(table[label], rec)

    def test_first_start_then_moved_and_resized_comes_back(self):
        with velmor_e2e.Session("window-state-move", pages={"/": PAGE}, wm=True, file_manager=None) as s:
            self.assertFalse(self.state_file(s).parent.exists())
            app, wid = self.launch(s)
            g = s.display.geometry(wid)
            self.assertEqual((g.width, g.height), (1280, 840))
            screen_w, screen_h = s.display.screen_size()
            left, right, top, bottom = s.display.frame_extents(wid)
            # Centred as built, frame or not.
            self.assertLessEqual(abs(g.x + g.width // 2 - screen_w // 2), max(left, right) + 1)
            self.assertLessEqual(abs(g.y + g.height // 2 - screen_h // 2), max(top, bottom) + 1)
            x, y = self.outer(s, wid)
            self.close(s, app, wid)
            self.assert_written(s, record(1280, 840, x, y))

            app, wid = self.launch(s)
            s.display.xdotool("windowmove", wid, 150, 100)
            s.display.xdotool("windowsize", wid, 1000, 700)
            self.settle(s, wid)
            place, size = self.outer(s, wid), s.display.geometry(wid)
            self.assertEqual((size.width, size.height), (1000, 700))
            self.close(s, app, wid)
            main = self.saved(s)["main"]
            self.assertEqual((main["width"], main["height"], main["x"], main["y"]),
                             (1000, 700, place[0], place[1]))

            app, wid = self.launch(s)
            back = s.display.geometry(wid)
            self.assertEqual(self.outer(s, wid), place)
            self.assertEqual((back.width, back.height), (1000, 700))
            self.close(s, app, wid)

    def test_first_start_centres_the_whole_frame(self):
        with velmor_e2e.Session("window-state-centred", pages={"/": PAGE}, wm=True, file_manager=None) as s:
            app, wid = self.launch(s)
            g = s.display.geometry(wid)
            left, right, top, bottom = s.display.frame_extents(wid)
            self.assertGreater(top, 0, "openbox puts a title bar on the window")
            screen_w, screen_h = s.display.screen_size()
            x, y = self.outer(s, wid)
            outer_w, outer_h = g.width + left + right, g.height + top + bottom
            # The same room on either side, but for an odd pixel on the right or below.
            self.assertIn(screen_w - (x + outer_w) - x, (0, 1), (x, outer_w, screen_w))
            self.assertIn(screen_h - (y + outer_h) - y, (0, 1), (y, outer_h, screen_h))
            self.assertEqual((g.width, g.height), (1280, 840))
            self.close(s, app, wid)
            self.assert_written(s, record(1280, 840, x, y))

    def test_maximized_window_comes_back_to_its_own_normal_size(self):
        with velmor_e2e.Session("window-state-maximized-size", pages={"/": PAGE}, wm=True, file_manager=None) as s:
            app, wid = self.launch(s)
            s.display.xdotool("windowsize", wid, 1000, 700)
            self.settle(s, wid)
            place, size = self.outer(s, wid), s.display.geometry(wid)
            self.assertEqual((size.width, size.height), (1000, 700))
            self.close(s, app, wid)

            app, wid = self.launch(s)
            size = s.display.geometry(wid)
            self.assertEqual((size.width, size.height), (1000, 700))
            self.set_maximized(s, wid, True)
            self.close(s, app, wid)
            main = self.saved(s)["main"]
            self.assertTrue(main["maximized"])
            self.assertEqual((main["width"], main["height"], main["prev_x"], main["prev_y"]), (1000, 700, *place))

            app, wid = self.launch(s)
            s.display._wait(lambda: self.maximized(s, wid), 10, "the window maximized at start")
            self.set_maximized(s, wid, False)
            size = s.display.geometry(wid)
            self.assertEqual((size.width, size.height), (1000, 700))
            self.assertEqual(self.outer(s, wid), place)
            self.close(s, app, wid)
            main = self.saved(s)["main"]
            self.assertEqual((main["width"], main["height"], main["x"], main["y"], main["maximized"]),
                             (1000, 700, *place, False))

    def test_closed_maximized_comes_back_maximized_over_prior_place(self):
        with velmor_e2e.Session("window-state-maximized", pages={"/": PAGE}, wm=True, file_manager=None) as s:
            prior = self.close_maximized_after_move(s, 200, 150)
            main = self.saved(s)["main"]
            self.assertTrue(main["maximized"])
            self.assertEqual((main["width"], main["height"]), (1280, 840))
            self.assertEqual((main["prev_x"], main["prev_y"]), prior)

            app, wid = self.launch(s)
            s.display._wait(lambda: self.maximized(s, wid), 10, "the window maximized at start")
            self.set_maximized(s, wid, False)
            g = s.display.geometry(wid)
            self.assertEqual(self.outer(s, wid), prior)
            self.assertEqual((g.width, g.height), (1280, 840))
            self.close(s, app, wid)

    def test_maximized_window_keeps_its_normal_place_over_many_starts(self):
        with velmor_e2e.Session("window-state-maximized-starts", pages={"/": PAGE}, wm=True, file_manager=None) as s:
            prior = self.close_maximized_after_move(s, 200, 150)

            def assert_kept(run):
                main = self.saved(s)["main"]
                self.assertTrue(main["maximized"], run)
                self.assertEqual((main["prev_x"], main["prev_y"]), prior, run)
                self.assertEqual((main["width"], main["height"]), (1280, 840), run)

            assert_kept("first run")
            # Started maximized and closed untouched, again and again: the
            # restore's own placement is never taken for a move.
            for run in ("second run", "third run"):
                app, wid = self.launch(s)
                self.assertTrue(self.maximized(s, wid), run)
                self.close(s, app, wid)
                assert_kept(run)

            # Left and maximized again within one run, then left for good.
            for run in ("fourth run", "fifth run"):
                app, wid = self.launch(s)
                self.assertTrue(self.maximized(s, wid), run)
                self.set_maximized(s, wid, False)
                self.assertEqual(self.outer(s, wid), prior, run)
                g = s.display.geometry(wid)
                self.assertEqual((g.width, g.height), (1280, 840), run)
                if run == "fourth run":
                    self.set_maximized(s, wid, True)
                self.close(s, app, wid)
                if run == "fourth run":
                    assert_kept(run)
            main = self.saved(s)["main"]
            self.assertFalse(main["maximized"])
            self.assertEqual((main["x"], main["y"]), prior)

    def test_no_regular_file_at_the_path_starts_as_first_run(self):
        big = layout({"main": record(900, 600, 5, 5)})
        big += " " * ((1 << 20) + 1 - len(big))
        cases = [
            ("fifo", lambda path: os.mkfifo(path), "file"),
            ("link to /dev/zero", lambda path: os.symlink("/dev/zero", path), "file"),
            ("folder", lambda path: path.mkdir(), "folder"),
            ("file over 1 MiB", lambda path: path.write_text(big, encoding="utf-8"), "file"),
        ]
        with velmor_e2e.Session("window-state-not-a-file", pages={"/": PAGE}, wm=True, file_manager=None) as s:
            path = self.state_file(s)
            path.parent.mkdir(parents=True, exist_ok=True)
            screen_w, screen_h = s.display.screen_size()
            for name, make, left_behind in cases:
                make(path)
                app, wid = self.launch(s)
                g = s.display.geometry(wid)
                self.assertEqual((g.width, g.height), (1280, 840), name)
                left, right, top, bottom = s.display.frame_extents(wid)
                self.assertLessEqual(abs(g.x + g.width // 2 - screen_w // 2), max(left, right) + 1, name)
                self.assertLessEqual(abs(g.y + g.height // 2 - screen_h // 2), max(top, bottom) + 1, name)
                x, y = self.outer(s, wid)
                self.close(s, app, wid)
                if left_behind == "folder":
                    # Nothing is written over a folder.
                    self.assertTrue(path.is_dir() and not path.is_symlink(), name)
                    path.rmdir()
                else:
                    # The save puts a file in its place; /dev/zero is left alone.
                    self.assertTrue(path.is_file() and not path.is_symlink(), name)
                    self.assert_written(s, record(1280, 840, x, y))
                    path.unlink()
            self.assertTrue(Path("/dev/zero").is_char_device())

    def test_corrupt_file_starts_as_first_run_and_is_replaced(self):
        with velmor_e2e.Session("window-state-corrupt", pages={"/": PAGE}, wm=True, file_manager=None) as s:
            self.put_file(s, layout({"main": record(900, 600, 5, 5)}) + "\ntrailing")
            app, wid = self.launch(s)
            g = s.display.geometry(wid)
            self.assertEqual((g.width, g.height), (1280, 840))
            x, y = self.outer(s, wid)
            self.close(s, app, wid)
            self.assert_written(s, record(1280, 840, x, y))

    def test_read_only_file_keeps_its_content(self):
        with velmor_e2e.Session("window-state-read-only", pages={"/": PAGE}, wm=True, file_manager=None) as s:
            old = layout({"main": record(1000, 700, 100, 80)})
            path = self.put_file(s, old)
            os.chmod(path, stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)
            app, wid = self.launch(s)
            g = s.display.geometry(wid)
            self.assertEqual((g.width, g.height), (1000, 700))
            s.display.xdotool("windowmove", wid, 300, 300)
            self.settle(s, wid)
            self.close(s, app, wid)
            self.assertEqual(path.read_text(encoding="utf-8"), old)
            self.assertEqual(sorted(p.name for p in path.parent.iterdir()), [".window-state.json"])

    def test_record_without_window_is_written_back_unchanged(self):
        with velmor_e2e.Session("window-state-other-label", pages={"/": PAGE}, wm=True, file_manager=None) as s:
            by_hand = record(640, 480, -900, 10, 1, 2, True, False, False, True)
            self.put_file(s, json.dumps({"settings": by_hand}))
            app, wid = self.launch(s)
            x, y = self.outer(s, wid)
            self.close(s, app, wid)
            self.assert_written(s, record(1280, 840, x, y), others={"settings": by_hand})

    def test_frame_corner_never_takes_a_place_between_two_states(self):
        # openbox sets _NET_FRAME_EXTENTS only after the client has repainted at
        # its new size; until then the client's place less the old extents names
        # a corner the frame never had, (-1,-1) or (199,149) on a maximize. A
        # settle that falls there (a loaded machine) recorded it as a move.
        with velmor_e2e.Session("window-state-frame-corner", pages={"/": PAGE}, wm=True, file_manager=None) as s:
            probe = s.launch([velmor_e2e.program("VELMOR_FRAME_ORIGIN_PROBE")], name="frame-origin-probe")
            wid = s.display.wait_window(name="^frame origin$", pid=probe.pid)
            self.settle(s, wid)
            s.display.xdotool("windowmove", wid, 200, 150)
            self.settle(s, wid)
            normal = self.outer(s, wid)
            seen_before = len(probe.stdout().splitlines())
            for _ in range(3):
                self.set_maximized(s, wid, True)
                maximized = self.outer(s, wid)
                self.set_maximized(s, wid, False)
                self.assertEqual(self.outer(s, wid), normal)
            s.display.close_window(wid)
            self.assertEqual(probe.wait(20), 0, probe.stderr())
            corners = [tuple(int(v) for v in line.split()[1:]) for line in probe.stdout().splitlines()[seen_before:]]
            self.assertGreater(len(corners), 6)
            self.assertEqual(set(corners) - {normal, maximized}, set(), corners)


if __name__ == "__main__":
    velmor_e2e.main()
