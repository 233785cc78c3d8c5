"""What the saved files are named and where they land, on both download roads
of the real program: no hidden files, no names that show other than they are,
no saves into the home folder while a Downloads folder can be had, and
nothing a killed run left holds a name."""

import base64
import json
import os
import signal
import unittest

import velmor_e2e
from velmor_e2e.shell import launch, finish, wait_for, revealed_paths
from test_webview_downloads import PAGE as WEBVIEW_PAGE

SAVE_PAGE = """<!doctype html><html><head><script src="/__harness.js"></script></head><body><script>
var names = %s;
names.forEach(function (name, i) {
  window.__VELMOR__.invoke('save_download', { name: name, data: %s })
    .then(function (v) { __report('reply-' + i, { ok: true, value: v }); },
          function (e) { __report('reply-' + i, { ok: false, value: String(e) }); });
});
</script></body></html>"""

# One frame of the product's own for each address, after a real click.
FRAMES_PAGE = WEBVIEW_PAGE

CONTENT = b"export PATH=/tmp/evil:$PATH\n"


def save_page(names):
    return SAVE_PAGE % (json.dumps(names), json.dumps(base64.b64encode(CONTENT).decode()))


def frames_page(addresses):
    return FRAMES_PAGE % json.dumps(addresses)


def octet(body=CONTENT, **options):
    return velmor_e2e.Response(body, 200, {}, "application/octet-stream", **options)


def listing(folder):
    return sorted(p.name for p in folder.iterdir())


def saved(s, names):
    """Saves CONTENT under each name from the product's page; the replies."""
    app, wid = launch(s)
    replies = [s.web.wait_result(f"reply-{i}") for i in range(len(names))]
    return app, wid, replies


class Stalling:
    """Serves the first half of body, then nothing for a long while, until
    released; then all of it."""

    def __init__(self, body):
        self.body = body
        self.stalled = True

    def release(self):
        self.stalled = False

    def __call__(self, request):
        if self.stalled:
            return octet(self.body, chunks=2, chunk_delay=60)
        return octet(self.body)


def kill_run(test, app):
    """Kills the program as a crash would and waits until its web processes
    have ended too."""
    os.kill(app.pid, signal.SIGKILL)
    test.assertEqual(app.wait(20), -signal.SIGKILL)

    def group_gone():
        try:
            os.killpg(app.pid, 0)
            return False
        except ProcessLookupError:
            return True

    wait_for(group_gone, "the killed run's web processes to end")


class HiddenNames(unittest.TestCase):
    def test_save_download_saves_no_hidden_file(self):
        names = [".bash_profile", "../.gitconfig", "..."]
        with velmor_e2e.Session("names-save-dotfiles", pages={"/": save_page(names)}) as s:
            folder = s.profile.downloads
            app, wid, replies = saved(s, names)
            expected = [folder / "bash_profile", folder / "gitconfig", folder / "velmor-download"]
            self.assertEqual(replies, [{"ok": True, "value": str(path)} for path in expected])
            self.assertEqual(listing(folder), ["bash_profile", "gitconfig", "velmor-download"])
            self.assertEqual(listing(s.profile.home), ["Downloads"])
            for path in expected:
                self.assertEqual(path.read_bytes(), CONTENT)
            finish(self, s, app, wid)

    def test_a_webview_download_of_a_dotfile_is_saved_without_its_dots(self):
        pages = {"/": frames_page(["/dot/.bash_profile", "/dot/.gitconfig", "/dot/..."]),
                 "/dot/.bash_profile": octet(), "/dot/.gitconfig": octet(), "/dot/...": octet()}
        with velmor_e2e.Session("names-webview-dotfiles", pages=pages) as s:
            folder = s.profile.downloads
            app, wid = launch(s)
            s.display.click_css(wid, s.web.wait_result("ready"))
            wait_for(lambda: len(s.file_manager.calls()) >= 3, "three reveals")
            self.assertEqual(listing(folder), ["bash_profile", "gitconfig", "velmor-download"])
            self.assertEqual(sorted(revealed_paths(s)), [folder / n for n in listing(folder)])
            self.assertEqual(listing(s.profile.home), ["Downloads"])
            finish(self, s, app, wid)


class OddCharacters(unittest.TestCase):
    def test_controls_in_a_saved_name_become_underscores(self):
        # The last holds a lone surrogate, which no file name can carry.
        names = ["invoice\u202Efdp.exe", "two\nlines\t.txt", "\u2066x\u2069\u200E\u061C.txt",
                 # Invisible, reserved and Windows-refused characters; blanks and dots at the ends.
                 "\u200b.gitconfig", "\ufeffsoft\u00adhyphen\u009b.txt", "what?<*>.txt", " name.txt. ",
                 "a\ud800b.txt"]
        with velmor_e2e.Session("names-save-controls", pages={"/": save_page(names)}) as s:
            folder = s.profile.downloads
            app, wid, replies = saved(s, names)
            expected = ["invoice_fdp.exe", "two_lines_.txt", "_x___.txt", "_.gitconfig", "_soft_hyphen_.txt",
                        "what____.txt", "name.txt"]
            self.assertEqual(replies, [{"ok": True, "value": str(folder / name)} for name in expected]
                             + [{"ok": False, "value": "malformed page bridge message"}])
            self.assertEqual(listing(folder), sorted(expected))
            self.assertEqual(sorted(revealed_paths(s)), sorted(folder / name for name in expected))
            finish(self, s, app, wid)


class DefaultDownloadsFolder(unittest.TestCase):
    """Where user-dirs.dirs names no Downloads folder, $HOME/Downloads is it."""

    CASES = [("no user-dirs.dirs", None), ("the home folder itself", 'XDG_DOWNLOAD_DIR="$HOME/"\n'),
             ("a missing folder", 'XDG_DOWNLOAD_DIR="$HOME/gone"\n')]

    def test_save_download_lands_in_home_downloads(self):
        with velmor_e2e.Session("names-default-folder-save", pages={"/": save_page(["report.txt"])},
                                downloads=None) as s:
            downloads = s.profile.home / "Downloads"
            downloads.mkdir()
            for label, user_dirs in self.CASES:
                with self.subTest(label):
                    dirs = s.profile.config / "user-dirs.dirs"
                    if user_dirs is None:
                        dirs.unlink(missing_ok=True)
                    else:
                        dirs.write_text(user_dirs)
                    app, wid, replies = saved(s, ["report.txt"])
                    self.assertEqual(replies, [{"ok": True, "value": str(downloads / "report.txt")}])
                    self.assertEqual(listing(s.profile.home), ["Downloads"])
                    self.assertEqual((downloads / "report.txt").read_bytes(), CONTENT)
                    finish(self, s, app, wid)
                    (downloads / "report.txt").unlink()
                    s.web.clear()

    def test_a_webview_download_lands_in_home_downloads(self):
        pages = {"/": frames_page(["/dot/.bash_profile"]), "/dot/.bash_profile": octet()}
        for label, user_dirs in self.CASES:
            with self.subTest(label), velmor_e2e.Session("names-default-folder-webview", pages=pages,
                                                         downloads=None) as s:
                downloads = s.profile.home / "Downloads"
                downloads.mkdir()
                if user_dirs is not None:
                    (s.profile.config / "user-dirs.dirs").write_text(user_dirs)
                app, wid = launch(s)
                s.display.click_css(wid, s.web.wait_result("ready"))
                wait_for(lambda: s.file_manager.calls(), "the reveal")
                self.assertEqual(revealed_paths(s), [downloads / "bash_profile"])
                self.assertEqual(listing(s.profile.home), ["Downloads"])
                self.assertEqual((downloads / "bash_profile").read_bytes(), CONTENT)
                finish(self, s, app, wid)


class KilledRun(unittest.TestCase):
    def test_a_later_run_removes_what_a_killed_one_left_and_only_that(self):
        body = bytes(range(256)) * 400
        served = Stalling(body)
        pages = {"/": frames_page(["/files/killed.bin", "/files/filled.bin"]), "/files/killed.bin": served,
                 "/files/filled.bin": served}
        with velmor_e2e.Session("names-killed-run", pages=pages) as s:
            folder = s.profile.downloads
            # Another program's empty file and a folder of the same look: never ours to remove.
            (folder / "foreign.bin").write_bytes(b"")
            (folder / ".velmor-download-zzzzzz").mkdir(mode=0o700)
            app, wid = launch(s)
            s.display.click_css(wid, s.web.wait_result("ready"))

            def staging():
                return [p for p in folder.iterdir() if p.name.startswith(".velmor-download-") and p.name != ".velmor-download-zzzzzz"]

            wait_for(lambda: (folder / "killed.bin").exists() and (folder / "filled.bin").exists()
                     and len(staging()) == 2, "both downloads under way")
            kill_run(self, app)
            # What the crash left: empty files under real names, hidden folders.
            self.assertEqual((folder / "killed.bin").read_bytes(), b"")
            self.assertEqual(len(staging()), 2)
            # The user writes into one of them meanwhile.
            (folder / "filled.bin").write_bytes(b"the user's own bytes")

            served.release()
            app, wid = launch(s)
            s.display.click_css(wid, s.web.wait_result("ready", after=1))
            wait_for(lambda: len(s.file_manager.calls()) >= 2, "both reveals")
            self.assertEqual(sorted(revealed_paths(s)), [folder / "filled (2).bin", folder / "killed.bin"])
            self.assertEqual(listing(folder), [".velmor-download-zzzzzz", "filled (2).bin", "filled.bin",
                                               "foreign.bin", "killed.bin"])
            self.assertEqual((folder / "killed.bin").read_bytes(), body)
            self.assertEqual((folder / "filled.bin").read_bytes(), b"the user's own bytes")
            self.assertEqual((folder / "filled (2).bin").read_bytes(), body)
            self.assertEqual((folder / "foreign.bin").read_bytes(), b"")
            finish(self, s, app, wid)


if __name__ == "__main__":
    velmor_e2e.main()
