"""Names too long for the file system, on both download roads of the real
program, are shortened rather than lost; and what a crashed run left in
Downloads is swept when the program starts, with no download needed, and
nothing else there is touched."""

import shutil
import unittest

import velmor_e2e
from velmor_e2e.shell import launch, finish, wait_for, revealed_paths
from test_download_names import CONTENT, Stalling, frames_page, kill_run, listing, octet, save_page, saved

CJK = "\u65e5"


def saved_as(test, s, expected):
    """Downloads holds CONTENT under exactly the expected names, each fitting
    Linux's 255 bytes of UTF-8, and each was revealed."""
    folder = s.profile.downloads
    test.assertEqual(listing(folder), sorted(expected))
    for name in listing(folder):
        test.assertLessEqual(len(name.encode()), 255, name)
    for name in expected:
        test.assertEqual((folder / name).read_bytes(), CONTENT)
    test.assertEqual(sorted(revealed_paths(s)), sorted(folder / n for n in expected))


class LongNames(unittest.TestCase):
    def test_save_download_shortens_each_name_and_keeps_extension_and_number(self):
        # A name that fits is the control: it is saved as it is.
        names = ["n" * 300 + ".pdf", "m" * 251 + ".pdf", "m" * 251 + ".pdf", CJK * 84 + ".txt", CJK * 84 + ".txt",
                 "short.pdf"]
        with velmor_e2e.Session("names-long-save", pages={"/": save_page(names)}) as s:
            folder = s.profile.downloads
            app, wid, replies = saved(s, names)
            expected = ["n" * 251 + ".pdf", "m" * 251 + ".pdf", "m" * 247 + " (2).pdf", CJK * 83 + ".txt",
                        CJK * 82 + " (2).txt", "short.pdf"]
            self.assertEqual(sorted(r["value"] for r in replies if r["ok"]), sorted(str(folder / n) for n in expected))
            saved_as(self, s, expected)
            finish(self, s, app, wid)

    def test_a_webview_download_with_a_long_last_segment_is_saved_shortened(self):
        long_name = "s" * 296 + ".bin"
        escaped = "%C3%A9" * 50  # 300 characters, as the address carries them
        addresses = [f"/files/{long_name}", f"/files/{long_name}?again", f"/files/{escaped}", "/files/short.bin"]
        pages = {"/": frames_page(addresses), f"/files/{long_name}": octet(), f"/files/{escaped}": octet(),
                 "/files/short.bin": octet()}
        with velmor_e2e.Session("names-long-webview", pages=pages) as s:
            app, wid = launch(s)
            s.display.click_css(wid, s.web.wait_result("ready"))
            wait_for(lambda: len(s.file_manager.calls()) >= 4, "four reveals")
            expected = ["s" * 251 + ".bin", "s" * 247 + " (2).bin", escaped[:255], "short.bin"]
            saved_as(self, s, expected)
            finish(self, s, app, wid)


class SweptAtStart(unittest.TestCase):
    def test_a_crashed_runs_leftovers_go_at_the_next_start_without_a_download(self):
        body = bytes(range(256)) * 400
        served = Stalling(body)
        pages = {"/": frames_page(["/files/crashed.bin", "/files/other.pdf"]), "/files/crashed.bin": served,
                 "/files/other.pdf": served, "/files/later.bin": octet()}
        with velmor_e2e.Session("names-swept-at-start", pages=pages) as s:
            folder = s.profile.downloads
            # Another program's empty file: never ours to remove.
            (folder / "foreign.bin").write_bytes(b"")
            app, wid = launch(s)
            s.display.click_css(wid, s.web.wait_result("ready"))

            def staging():
                return sorted(p.name for p in folder.iterdir() if p.name.startswith(".velmor-download-"))

            wait_for(lambda: (folder / "crashed.bin").exists() and (folder / "other.pdf").exists()
                     and len(staging()) == 2, "both downloads under way")
            kill_run(self, app)
            # The control: what the crash left, empty files under real names
            # and private folders, is there before the next start.
            left = staging()
            self.assertEqual(len(left), 2)
            self.assertEqual((folder / "crashed.bin").read_bytes(), b"")
            self.assertEqual((folder / "other.pdf").read_bytes(), b"")
            # A folder of the same look with a dead run's note, holding the
            # user's file: not the program's to empty.
            look_alike = folder / ".velmor-download-mine00"
            look_alike.mkdir(mode=0o700)
            shutil.copy(folder / left[0] / "owner", look_alike / "owner")
            (look_alike / "notes.txt").write_bytes(b"the user's notes")

            served.release()
            s.web.clear()
            app, wid = launch(s)
            wait_for(lambda: staging() == [".velmor-download-mine00"] and not (folder / "crashed.bin").exists()
                     and not (folder / "other.pdf").exists(), "the leftovers to be swept")
            self.assertEqual(s.web.requests_for("/files/crashed.bin") + s.web.requests_for("/files/other.pdf"), [])
            self.assertEqual(s.file_manager.calls(), [])
            self.assertEqual(listing(folder), [".velmor-download-mine00", "foreign.bin"])

            # A download now waits for the sweep to end, so the look-alike
            # has surely been looked at by then. (The results were cleared
            # with the requests before this start.)
            s.display.click_css(wid, s.web.wait_result("ready"))
            wait_for(lambda: len(s.file_manager.calls()) >= 2, "both reveals")
            self.assertEqual(sorted(revealed_paths(s)), [folder / "crashed.bin", folder / "other.pdf"])
            self.assertEqual((folder / "crashed.bin").read_bytes(), body)
            self.assertEqual(sorted(p.name for p in look_alike.iterdir()), ["notes.txt", "owner"])
            self.assertEqual((look_alike / "notes.txt").read_bytes(), b"the user's notes")
            self.assertEqual((folder / "foreign.bin").read_bytes(), b"")
            finish(self, s, app, wid)


if __name__ == "__main__":
    velmor_e2e.main()
