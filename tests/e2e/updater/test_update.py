"""The silent update inside the real program, built with a key of the build tree's
own: a newer release on the product origin is fetched, verified and its installer
started before the process ends with 0; every faulty answer leaves nothing started,
nothing written and the window working."""

import base64
import json
import os
import subprocess
import sys
import time
import unittest
import zipfile
from io import BytesIO
from pathlib import Path

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import velmor_e2e  # noqa: E402
from velmor_e2e.web import Response  # noqa: E402

ENDPOINT = "/desktop/latest.json"
IDENTIFIER = os.environ.get("VELMOR_IDENTIFIER", "ai.velmor.desktop.shell")

PAGE = """<!doctype html><html><head><title>product</title><script src="/__harness.js"></script>
<style>#poke { display: block; width: 300px; height: 60px; background: #ccc; }</style></head><body>
<div id="poke">poke</div>
<script>
var pokes = 0;
document.getElementById('poke').addEventListener('click', function () { __report('poked', ++pokes); });
__report('poke', __center(document.getElementById('poke')));
</script></body></html>"""

# Reports every argument it was started with, one JSON list, then ends.
RECORDER = """#!/usr/bin/python3
import json, os, sys
with open({record!r} + ".part", "w") as f:
    json.dump({{"argv": sys.argv[1:], "program": sys.argv[0]}}, f)
os.rename({record!r} + ".part", {record!r})
"""

WINDOW_STATE = """{
  "main": {
    "width": 1000,
    "height": 700,
    "x": 40,
    "y": 30,
    "prev_x": 40,
    "prev_y": 30,
    "maximized": false,
    "visible": true,
    "decorated": true,
    "fullscreen": false
  }
}"""

# Arguments whose quoting matters: a blank, a slash, an inner quote, a trailing
# backslash inside quotes, and an empty one.
PASSED_ON = ["--flag", "two words", "a/b", 'say "hi"', "C:\\dir with space\\", ""]

MSI_MAGIC = bytes.fromhex("D0CF11E0A1B11AE1")


class Keys:
    """The build's trusted key pair, and a second pair made here that nobody trusts."""

    def __init__(self, folder):
        self.secret = Path(os.environ["VELMOR_UPDATE_SECRET_KEY"])
        self.folder = folder
        self.other_secret = folder / "other.key"
        subprocess.run(["minisign", "-G", "-W", "-p", str(folder / "other.pub"), "-s", str(self.other_secret)],
                       check=True, capture_output=True)

    def sign(self, data, secret=None, name="release"):
        """The manifest's signature field: the Base64 of minisign's signature file."""
        path = self.folder / name
        path.write_bytes(data)
        subprocess.run(["minisign", "-S", "-s", str(secret or self.secret), "-m", str(path),
                        "-x", str(path) + ".minisig", "-t", "velmor e2e release"],
                       check=True, capture_output=True)
        return base64.b64encode((Path(str(path) + ".minisig")).read_bytes()).decode()


def manifest(url, signature, version="1.2.0", key="windows-x86_64-nsis"):
    return json.dumps({"version": version, "notes": "test release", "pub_date": "2026-12-01T10:00:00Z",
                       "platforms": {key: {"url": url, "signature": signature},
                                     "linux-x86_64": {"url": url + "?wrong", "signature": signature}}})


def zip_of(entries):
    out = BytesIO()
    with zipfile.ZipFile(out, "w") as archive:
        for name, data in entries:
            info = zipfile.ZipInfo(name)
            info.create_system = 3
            info.external_attr = 0o100644 << 16
            archive.writestr(info, data)
    return out.getvalue()


class UpdateRun(unittest.TestCase):
    """One program start per case inside one session."""

    def start_session(self, name):
        s = velmor_e2e.Session(name, pages={"/": PAGE}).start()
        self.addCleanup(s.close)
        self.s = s
        self.keys = Keys(Path(s.tmp))
        self.record = Path(s.tmp) / "installer-record.json"
        self.recorder = RECORDER.format(record=str(self.record)).encode()
        self.runs = 0
        return s

    def launch(self, args=(), extra_env=None):
        """Starts the program with a private temp folder; returns (program, window, temp)."""
        s = self.s
        self.runs += 1
        temp = Path(s.tmp) / f"program-tmp-{self.runs}"
        temp.mkdir()
        s.web.clear()
        self.record.unlink(missing_ok=True)  # a failed earlier case does not fail this one
        app = s.launch([velmor_e2e.program("VELMOR_UPDATER_APP"), *args],
                       env={"TMPDIR": str(temp), **(extra_env or {})}, name="velmor-desktop")
        wid = s.display.wait_window(name="^Velmor AI$", pid=app.pid, timeout=40)
        return app, wid, temp

    def written(self, temp):
        """Every file below the program's temp folder (folders alone are not files)."""
        return sorted(str(p.relative_to(temp)) for p in temp.rglob("*") if not p.is_dir())

    def assert_left_alone(self, app, wid, temp, attempt_over, allow_empty_folder=False):
        """The update attempt is over: nothing started, nothing written, and the
        window still answers input before it closes with 0."""
        s = self.s
        attempt_over()
        time.sleep(2)  # room for anything the attempt might still do
        self.assertTrue(app.running(), "the program ended after a failed update")
        self.assertFalse(self.record.exists(), "an installer was started")
        self.assertEqual(self.written(temp), [], "a file was written")
        folders = [p.name for p in temp.iterdir()]
        if allow_empty_folder:
            self.assertLessEqual(len(folders), 1, folders)
        else:
            self.assertEqual(folders, [], "an update folder was made")
        before = len(s.web.results_named("poked"))
        s.display.click_css(wid, s.web.wait_result("poke"))
        s.web.wait_result("poked", after=before)
        s.display.close_window(wid)
        self.assertEqual(app.wait(20), 0)

    def end_case(self, routes):
        """A failed case leaves neither its routes nor a running program to the next."""
        for path in routes:
            self.s.web.remove(path)
        for program in self.s.programs:
            if program.running():
                program.stop()

    def wait_route(self, route, host=None, count=1):
        s = self.s
        s.web.wait_until(lambda: len([r for r in s.web.requests if r.route == route and
                                      (host is None or r.host == host)]) >= count,
                         30, f"{count} request(s) for {route}")


class Install(UpdateRun):
    def test_release_is_installed(self):
        s = self.start_session("updater-install")
        with self.subTest("installer in an archive, passive mode"):
            state = Path(s.profile.config) / IDENTIFIER / ".window-state.json"
            state.parent.mkdir(parents=True, exist_ok=True)
            state.write_text(WINDOW_STATE, encoding="utf-8")
            old = time.time() - 3600
            os.utime(state, (old, old))
            stamp = state.stat().st_mtime_ns

            archive = zip_of([("readme.txt", b"notes"), ("setup.exe", self.recorder)])
            s.web.add("/releases/velmor-1.2.0.zip", Response(archive, content_type="application/octet-stream"))
            s.web.add(ENDPOINT, Response(manifest(s.url("/releases/velmor-1.2.0.zip"), self.keys.sign(archive)),
                                         content_type="application/json"))
            (Path(s.tmp) / "tmp-install").mkdir()
            app = s.launch([velmor_e2e.program("VELMOR_UPDATER_APP"), *PASSED_ON],
                           env={"TMPDIR": str(Path(s.tmp) / "tmp-install")}, name="velmor-desktop")
            self.assertEqual(app.wait(60), 0)
            s.web.wait_until(lambda: self.record.exists() or None, 20, "the installer's record")
            started = json.loads(self.record.read_text())
            # What a Windows installer would read back from the quoted command line.
            self.assertEqual(started["argv"], ["/P", "/R", "/UPDATE", "/ARGS", *PASSED_ON])
            folder = Path(started["program"]).parent
            self.assertEqual(folder.parent, Path(s.tmp) / "tmp-install")
            self.assertTrue(folder.name.startswith("Velmor AI-1.2.0-updater-"), folder.name)
            self.assertEqual(sorted(p.name for p in folder.iterdir()), ["readme.txt", "setup.exe"])
            self.assertEqual((folder / "setup.exe").read_bytes(), self.recorder)
            self.assertEqual(state.read_text(encoding="utf-8"), WINDOW_STATE)
            self.assertEqual(state.stat().st_mtime_ns, stamp)
            self.assertEqual(sorted(p.name for p in state.parent.iterdir()), [".window-state.json"])
            fetched = s.web.requests_for(ENDPOINT)[0]
            self.assertEqual(fetched.header("Accept"), "application/json")

        with self.subTest("bare executable: written and ended with 0 though this system cannot run it"):
            executable = b"MZ" + bytes(range(256)) * 4
            s.web.add("/releases/velmor-1.2.0.exe", Response(executable, content_type="application/octet-stream"))
            s.web.add(ENDPOINT, Response(manifest(s.url("/releases/velmor-1.2.0.exe"), self.keys.sign(executable)),
                                         content_type="application/json"))
            temp = Path(s.tmp) / "tmp-exe"
            temp.mkdir()
            app = s.launch([velmor_e2e.program("VELMOR_UPDATER_APP")], env={"TMPDIR": str(temp)},
                           name="velmor-desktop")
            self.assertEqual(app.wait(60), 0)
            [folder] = list(temp.iterdir())
            self.assertEqual([p.name for p in folder.iterdir()], ["Velmor AI-1.2.0-installer.exe"])
            self.assertEqual((folder / "Velmor AI-1.2.0-installer.exe").read_bytes(), executable)

        with self.subTest("package started through msiexec on PATH"):
            self.record.unlink(missing_ok=True)
            bin_dir = Path(s.tmp) / "bin"
            bin_dir.mkdir()
            (bin_dir / "msiexec.exe").write_bytes(self.recorder)
            (bin_dir / "msiexec.exe").chmod(0o755)
            package = MSI_MAGIC + b"package body"
            s.web.add("/releases/velmor-1.2.0.msi", Response(package, content_type="application/octet-stream"))
            s.web.add(ENDPOINT, Response(manifest(s.url("/releases/velmor-1.2.0.msi"), self.keys.sign(package),
                                                  key="windows-x86_64"), content_type="application/json"))
            temp = Path(s.tmp) / "tmp-msi"
            temp.mkdir()
            app = s.launch([velmor_e2e.program("VELMOR_UPDATER_APP"), "--from-test"],
                           env={"TMPDIR": str(temp), "PATH": f"{bin_dir}:{os.environ.get('PATH', '/usr/bin:/bin')}"},
                           name="velmor-desktop")
            self.assertEqual(app.wait(60), 0)
            s.web.wait_until(lambda: self.record.exists() or None, 20, "msiexec's record")
            started = json.loads(self.record.read_text())
            [folder] = list(temp.iterdir())
            installer = folder / "Velmor AI-1.2.0-installer.msi"
            self.assertEqual(installer.read_bytes(), package)
            self.assertEqual(started["argv"], ["/i", str(installer), "/passive", "/promptrestart",
                                               "AUTOLAUNCHAPP=True", "LAUNCHAPPARGS=--from-test"])


class TransferFaults(UpdateRun):
    def test_faulty_answers_leave_the_window_alone(self):
        s = self.start_session("updater-transfer")
        release = zip_of([("setup.exe", self.recorder)])
        signature = self.keys.sign(release)
        good = manifest(s.url("/releases/r.zip"), signature)

        def redirects(n):
            def answer(request):
                step = int(request.path.rsplit("/", 1)[-1]) if request.path.startswith("/hop/") else 0
                if step < n:
                    return Response(b"", 302, {"Location": s.url(f"/hop/{step + 1}")})
                return Response(good, content_type="application/json")
            return answer

        cases = [
            ("204", {ENDPOINT: Response(b"", 204)}, lambda: self.wait_route(ENDPOINT)),
            ("404 at the only endpoint", {ENDPOINT: Response("not here", 404, content_type="text/plain")},
             lambda: self.wait_route(ENDPOINT)),
            ("500", {ENDPOINT: Response("broken", 500, content_type="text/plain")}, lambda: self.wait_route(ENDPOINT)),
            ("HTML under 200", {ENDPOINT: Response("<!doctype html><title>x</title>hello", content_type="text/html")},
             lambda: self.wait_route(ENDPOINT)),
            ("11 redirects", {ENDPOINT: redirects(11), "/hop/*": redirects(11)},
             lambda: self.wait_route("/hop/10")),
            ("manifest cut halfway", {ENDPOINT: Response(good, content_type="application/json",
                                                         cut_at=len(good) // 2)},
             lambda: self.wait_route(ENDPOINT)),
            ("manifest behind an untrusted certificate",
             {ENDPOINT: Response(b"", 302, {"Location": s.url("/moved.json", port=8444)}),
              "/moved.json": Response(good, content_type="application/json")},
             lambda: s.web.wait_until(lambda: s.web.tls_failures or None, 30, "a refused handshake")),
            # What the manifest names is trusted for its transport alone: over
            # plain http anyone on the way could offer a release.
            ("https endpoint redirected to a plain http manifest",
             {ENDPOINT: Response(b"", 302, {"Location": s.url("/plain.json", scheme="http")}),
              "/plain.json": Response(good, content_type="application/json"),
              "/releases/r.zip": Response(release, content_type="application/octet-stream")},
             lambda: self.wait_route(ENDPOINT)),
            ("installer body cut halfway",
             {ENDPOINT: Response(good, content_type="application/json"),
              "/releases/r.zip": Response(release, cut_at=len(release) // 2)},
             lambda: self.wait_route("/releases/r.zip")),
        ]
        for name, routes, attempt_over in cases:
            with self.subTest(name):
                for path, answer in routes.items():
                    s.web.add(path, answer)
                try:
                    app, wid, temp = self.launch(["--case", name])
                    self.assert_left_alone(app, wid, temp, attempt_over)
                finally:
                    self.end_case(routes)
                if name == "11 redirects":
                    self.assertEqual(s.web.requests_for("/hop/11"), [], "an 11th redirect was followed")
                if name == "manifest behind an untrusted certificate":
                    self.assertEqual(s.web.requests_for("/moved.json"), [])
                if name == "https endpoint redirected to a plain http manifest":
                    self.assertEqual(s.web.requests_for("/plain.json"), [], "the http manifest was asked for")
                    self.assertEqual([r.url for r in s.web.requests_for() if r.scheme == "http"], [])
                    self.assertEqual(s.web.requests_for("/releases/r.zip"), [], "the release was downloaded")

        with self.subTest("10 redirects are still followed"):
            s.web.add(ENDPOINT, redirects(10))
            s.web.add("/hop/*", redirects(10))
            s.web.add("/releases/r.zip", Response(release, content_type="application/octet-stream"))
            s.web.clear()
            app = s.launch([velmor_e2e.program("VELMOR_UPDATER_APP")], env={"TMPDIR": str(Path(s.tmp))},
                           name="velmor-desktop")
            self.assertEqual(app.wait(60), 0)
            s.web.wait_until(lambda: self.record.exists() or None, 20, "the installer's record")


class PayloadFaults(UpdateRun):
    def test_refused_releases_leave_the_window_alone(self):
        s = self.start_session("updater-payload")
        release = zip_of([("setup.exe", self.recorder)])
        tampered = release.replace(b"installer-record", b"installer-recorX")
        self.assertNotEqual(tampered, release)
        unknown = b"#!/bin/sh\necho not an installer\n"
        escaping = zip_of([("../setup.exe", self.recorder)])

        def served(body, signature, url=None):
            return {ENDPOINT: Response(manifest(url or s.url("/releases/r.bin"), signature),
                                       content_type="application/json"),
                    "/releases/r.bin": Response(body, content_type="application/octet-stream")}

        installer_fetched = lambda: self.wait_route("/releases/r.bin")  # noqa: E731
        manifest_fetched = lambda: self.wait_route(ENDPOINT)  # noqa: E731
        cases = [
            # The running version comes from the package details the program was built with.
            ("announced version is the running one",
             {ENDPOINT: Response(manifest(s.url("/releases/r.bin"), self.keys.sign(release), version="1.1.2"),
                                 content_type="application/json"),
              "/releases/r.bin": Response(release, content_type="application/octet-stream")},
             manifest_fetched, False),
            ("bad signature", served(tampered, self.keys.sign(release)), installer_fetched, False),
            ("signature by another key", served(release, self.keys.sign(release, self.keys.other_secret)),
             installer_fetched, False),
            ("unknown format", served(unknown, self.keys.sign(unknown)), installer_fetched, False),
            # The update folder is made before the archive is read; it stays, empty.
            ("archive entry leading outside", served(escaping, self.keys.sign(escaping)), installer_fetched, True),
            ("untrusted certificate",
             served(release, self.keys.sign(release), s.url("/releases/r.bin", port=8444)),
             lambda: s.web.wait_until(lambda: s.web.tls_failures or None, 30, "a refused handshake"), False),
        ]
        for name, routes, attempt_over, folder_stays in cases:
            with self.subTest(name):
                for path, answer in routes.items():
                    s.web.add(path, answer)
                try:
                    app, wid, temp = self.launch(["--case", name])
                    self.assert_left_alone(app, wid, temp, attempt_over, allow_empty_folder=folder_stays)
                finally:
                    self.end_case(routes)
                self.assertFalse((temp.parent / "setup.exe").exists())
                if name in ("untrusted certificate", "announced version is the running one"):
                    self.assertEqual(s.web.requests_for("/releases/r.bin"), [])


if __name__ == "__main__":
    velmor_e2e.main()
