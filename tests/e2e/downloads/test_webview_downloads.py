"""Webview downloads that start together, fail or are cancelled, in the real
program: every download ends as a file of its own with its own bytes, and
nothing but its own reservation is ever removed or replaced."""

import json
import unittest

import velmor_e2e
from velmor_e2e.shell import launch, finish, wait_for, revealed_paths

PAGE = """<!doctype html><html><head><script src="/__harness.js"></script></head><body>
<button id="go" style="display:block;width:240px;height:60px">download</button>
<script>
var addresses = %s;
// One frame for each address, so that the downloads run side by side.
document.getElementById('go').addEventListener('click', function () {
  addresses.forEach(function (address) {
    var frame = document.createElement('iframe');
    frame.style.display = 'none';
    frame.src = address;
    document.body.appendChild(frame);
  });
});
__report('ready', __center(document.getElementById('go')));
</script></body></html>"""


def page(addresses):
    return PAGE % json.dumps(addresses)


ATTACHMENT = {"Content-Disposition": 'attachment; filename="named-by-the-server.bin"'}


def contents(folder):
    """Every entry of the folder: a file's bytes, or None for anything else."""
    return {p.name: (p.read_bytes() if p.is_file() and not p.is_symlink() else None) for p in folder.iterdir()}


def numbered(stem, suffix, count):
    return [f"{stem}{suffix}"] + [f"{stem} ({n}){suffix}" for n in range(2, count + 1)]


class TogetherDownloads(unittest.TestCase):
    def test_downloads_of_one_name_at_once_each_end_as_their_own_file(self):
        count = 10
        bodies = {str(n): (f"body of download {n}\n" * 2000).encode() for n in range(count)}

        def held_back(request):
            n = request.query["n"][0]
            # The first half comes with the headers, the rest 1.5 s later.
            return velmor_e2e.Response(bodies[n], 200, ATTACHMENT, "text/plain", chunks=2, chunk_delay=1.5)

        addresses = [f"/files/spam.txt?n={n}" for n in range(count)]
        with velmor_e2e.Session("downloads-together", pages={"/": page(addresses), "/files/spam.txt": held_back}) as s:
            folder = s.profile.downloads
            (folder / "spam.txt").write_bytes(b"the user's own file")
            app, wid = launch(s)
            s.display.click_css(wid, s.web.wait_result("ready"))
            wait_for(lambda: len(s.file_manager.calls()) >= count, f"{count} reveals")

            expected = numbered("spam", ".txt", count + 1)
            files = contents(folder)
            self.assertEqual(sorted(files), sorted(expected))
            self.assertEqual(files["spam.txt"], b"the user's own file")
            self.assertEqual(sorted(files[name] for name in expected[1:]), sorted(bodies.values()))
            self.assertEqual(sorted(revealed_paths(s)), sorted(folder / name for name in expected[1:]))
            finish(self, s, app, wid)

    def test_downloads_of_different_types_at_once_each_keep_their_bytes(self):
        served = {
            "/files/report.pdf": (b"%PDF-1.4\n" + bytes(range(256)) * 200, "application/pdf"),
            "/files/picture.png": (b"\x89PNG\r\n\x1a\n" + bytes(range(255, -1, -1)) * 200, "image/png"),
            "/files/data.json": (json.dumps({"rows": list(range(5000))}).encode(), "application/json"),
            "/files/archive.zip": (b"PK\x03\x04" + bytes(1000) * 50, "application/zip"),
            "/export": (b"a,b\n" * 10000, "text/csv"),
        }
        pages = {"/": page([path + "?v=1" for path in served])}
        for path, (body, kind) in served.items():
            pages[path] = velmor_e2e.Response(body, 200, ATTACHMENT, kind, chunks=2, chunk_delay=1.5)
        names = {"/files/report.pdf": "report.pdf", "/files/picture.png": "picture.png",
                 "/files/data.json": "data.json", "/files/archive.zip": "archive.zip", "/export": "export"}
        with velmor_e2e.Session("downloads-types", pages=pages) as s:
            folder = s.profile.downloads
            app, wid = launch(s)
            s.display.click_css(wid, s.web.wait_result("ready"))
            wait_for(lambda: len(s.file_manager.calls()) >= len(served), "every reveal")
            self.assertEqual(contents(folder), {names[path]: body for path, (body, _) in served.items()})
            self.assertEqual(sorted(revealed_paths(s)), sorted(folder / name for name in names.values()))
            finish(self, s, app, wid)


class EndedDownloads(unittest.TestCase):
    USER_FILES = {"cut.bin": b"the user's cut.bin", "cut (2).bin.wkdownload": b"a file of the user's",
                  "slow.bin": b"the user's slow.bin"}

    def test_a_cut_download_removes_only_its_own_reservation(self):
        body = bytes(range(256)) * 400
        # The headers promise more than is sent; the connection closes after the
        # second half, which comes 4 s after the headers.
        cut = velmor_e2e.Response(body, 200, {**ATTACHMENT, "Content-Length": str(len(body) + 5000), "Connection": "close"},
                                  "application/octet-stream", chunks=2, chunk_delay=4)
        pages = {"/": page(["/files/cut.bin", "/files/whole.bin"]), "/files/cut.bin": cut,
                 "/files/whole.bin": velmor_e2e.Response(body, 200, ATTACHMENT, "application/octet-stream")}
        with velmor_e2e.Session("downloads-cut", pages=pages) as s:
            folder = s.profile.downloads
            for name, content in self.USER_FILES.items():
                (folder / name).write_bytes(content)
            app, wid = launch(s)
            s.display.click_css(wid, s.web.wait_result("ready"))
            reservation = folder / "cut (2).bin"
            wait_for(lambda: reservation.exists(), "the cut download's reservation")
            self.assertEqual(reservation.read_bytes(), b"")
            wait_for(lambda: not reservation.exists() and contents(folder).keys() == set(self.USER_FILES) | {"whole.bin"},
                     "the cut download to be cleaned up")
            self.assertEqual(contents(folder), {**self.USER_FILES, "whole.bin": body})
            self.assertEqual(revealed_paths(s), [folder / "whole.bin"])
            finish(self, s, app, wid)

    def test_closing_the_window_cancels_a_download_and_removes_only_its_reservation(self):
        body = bytes(range(256)) * 1000
        slow = velmor_e2e.Response(body, 200, ATTACHMENT, "application/octet-stream", chunks=20, chunk_delay=1)
        with velmor_e2e.Session("downloads-cancel", pages={"/": page(["/files/slow.bin"]), "/files/slow.bin": slow}) as s:
            folder = s.profile.downloads
            for name, content in self.USER_FILES.items():
                (folder / name).write_bytes(content)
            app, wid = launch(s)
            s.display.click_css(wid, s.web.wait_result("ready"))
            reservation = folder / "slow (2).bin"
            wait_for(lambda: reservation.exists() and any(p.name.startswith(".") for p in folder.iterdir()),
                     "the slow download to be under way")
            finish(self, s, app, wid)
            self.assertEqual(contents(folder), self.USER_FILES)
            self.assertEqual(s.file_manager.calls(), [])

    def test_a_file_put_in_place_of_the_reservation_is_never_replaced(self):
        body = bytes(range(256)) * 400
        held = velmor_e2e.Response(body, 200, ATTACHMENT, "application/octet-stream", chunks=2, chunk_delay=4)
        with velmor_e2e.Session("downloads-replaced", pages={"/": page(["/files/late.bin"]), "/files/late.bin": held}) as s:
            folder = s.profile.downloads
            app, wid = launch(s)
            s.display.click_css(wid, s.web.wait_result("ready"))
            reservation = folder / "late.bin"
            wait_for(lambda: reservation.exists(), "the reservation")
            # The user removes the empty file and saves one of that name.
            reservation.unlink()
            reservation.write_bytes(b"saved by the user meanwhile")
            wait_for(lambda: s.file_manager.calls(), "the reveal")
            self.assertEqual(contents(folder), {"late.bin": b"saved by the user meanwhile", "late (2).bin": body})
            self.assertEqual(revealed_paths(s), [folder / "late (2).bin"])
            finish(self, s, app, wid)


class MissingDownloadsFolder(unittest.TestCase):
    def test_a_download_goes_to_the_home_folder_when_downloads_is_absent(self):
        body = b"saved at home\n" * 100
        pages = {"/": page(["/files/home.txt"]), "/files/home.txt": velmor_e2e.Response(body, 200, ATTACHMENT, "text/plain")}
        with velmor_e2e.Session("downloads-no-folder", pages=pages) as s:
            s.profile.downloads.rmdir()
            app, wid = launch(s)
            s.display.click_css(wid, s.web.wait_result("ready"))
            wait_for(lambda: s.file_manager.calls(), "the reveal")
            self.assertEqual(revealed_paths(s), [s.profile.home / "home.txt"])
            self.assertEqual((s.profile.home / "home.txt").read_bytes(), body)
            self.assertFalse(s.profile.downloads.exists())
            finish(self, s, app, wid)


if __name__ == "__main__":
    velmor_e2e.main()
