"""The user's side of the desktop: a private HOME with XDG folders, a default
handler that records what it is asked to open, and a private session bus with
a recording org.freedesktop.FileManager1."""

import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

HANDLER_ID = "velmor-e2e-recorder.desktop"
HANDLED_TYPES = ("x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/mailto",
                 "x-scheme-handler/tel", "x-scheme-handler/zoommtg", "inode/directory")


def _wait(predicate, timeout, what, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def _end(proc):
    """Stops a child that still runs: politely first, killed after 5 s."""
    if proc and proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(5)


def _wait_call(calls, predicate, timeout, after, what):
    """The first of calls() from index `after` on that satisfies predicate (any, without one)."""
    def found():
        for call in calls()[after:]:
            if predicate is None or predicate(call):
                return [call]
        return None
    return _wait(found, timeout, what)[0]


class Profile:
    """HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR and the
    Downloads entry of user-dirs.dirs, all below `root`. downloads=None leaves
    user-dirs.dirs without a Downloads entry."""

    def __init__(self, root, downloads="Downloads"):
        self.root = Path(root)
        self.home = self.root / "home"
        # Away from the defaults below HOME, so a program that ignores the
        # XDG variables is caught.
        self.config = self.root / "xdg-config"
        self.data = self.root / "xdg-data"
        self.cache = self.root / "xdg-cache"
        self.runtime = self.root / "runtime"
        for folder in (self.home, self.config, self.data, self.cache, self.runtime):
            folder.mkdir(parents=True, exist_ok=True)
        os.chmod(self.runtime, 0o700)
        self.downloads = None
        if downloads is not None:
            self.downloads = self.home / downloads
            self.downloads.mkdir(parents=True, exist_ok=True)
            (self.config / "user-dirs.dirs").write_text(f'XDG_DOWNLOAD_DIR="$HOME/{downloads}"\n')

    def env(self):
        return {
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(self.config),
            "XDG_DATA_HOME": str(self.data),
            "XDG_CACHE_HOME": str(self.cache),
            "XDG_RUNTIME_DIR": str(self.runtime),
        }


def _jsonl(path):
    if not Path(path).exists():
        return []
    records = []
    for line in Path(path).read_text(encoding="utf-8", errors="replace").splitlines():
        if line.strip():
            try:
                records.append(json.loads(line))
            except ValueError:
                pass
    return records


RECORDER = '''#!{python}
import fcntl, json, sys, time
with open({log!r}, "a", encoding="utf-8") as log:
    fcntl.flock(log, fcntl.LOCK_EX)
    log.write(json.dumps({{"args": sys.argv[1:], "time": time.time()}}) + "\\n")
'''


class RecordingHandler:
    """The default application for http(s), mailto, tel, zoommtg and folders. Each launch
    appends {"args": [...], "time": t} to its log; `calls()` gives the args lists."""

    def __init__(self, profile, log_path, types=HANDLED_TYPES):
        self.log = Path(log_path)
        python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
        script = Path(profile.root) / "recorder.py"
        script.write_text(RECORDER.format(python=python, log=str(self.log)))
        script.chmod(0o755)
        applications = profile.data / "applications"
        applications.mkdir(parents=True, exist_ok=True)
        (applications / HANDLER_ID).write_text(
            "[Desktop Entry]\nType=Application\nName=Velmor e2e recorder\nNoDisplay=true\n"
            f"Exec={script} %u\nMimeType={';'.join(types)};\n")
        lines = ["[Default Applications]"] + [f"{t}={HANDLER_ID}" for t in types]
        lines += ["", "[Added Associations]"] + [f"{t}={HANDLER_ID};" for t in types]
        (profile.config / "mimeapps.list").write_text("\n".join(lines) + "\n")

    def calls(self):
        return [record["args"] for record in _jsonl(self.log)]

    def wait_call(self, predicate=None, timeout=10, after=0):
        """The first args list (from index `after` on) that satisfies predicate."""
        return _wait_call(self.calls, predicate, timeout, after, "a call of the default handler")

    def opened(self):
        """Every address the handler was asked to open, in order."""
        return [arg for args in self.calls() for arg in args]


BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class SessionBus:
    """A private session bus without service activation, so nothing on the
    machine (portals, file managers, dconf) answers unless the test starts it."""

    def __init__(self, folder, env):
        self.folder = Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        socket = self.folder / "bus"
        config = self.folder / "session.conf"
        config.write_text(BUS_CONFIG.format(socket=socket))
        self.address = f"unix:path={socket}"
        log = open(self.folder / "dbus-daemon.log", "wb")
        self._proc = subprocess.Popen(["dbus-daemon", "--nofork", "--nopidfile", f"--config-file={config}"],
                                      env=env, stdout=log, stderr=log)
        _wait(lambda: socket.exists() or self._proc.poll() is not None, 10, "the session bus")
        if self._proc.poll() is not None:
            raise RuntimeError("dbus-daemon failed; see " + str(self.folder / "dbus-daemon.log"))

    def stop(self):
        _end(self._proc)
        self._proc = None


def _fake_program(variable, name):
    path = os.environ.get(variable)
    if path and os.access(path, os.X_OK):
        return path
    return shutil.which(name)


def fake_file_manager_path():
    return _fake_program("VELMOR_E2E_FAKE_FILE_MANAGER", "velmor_e2e_fake_file_manager")


class _FakeService:
    """One of the harness's fake services on the bus: it logs each call as a
    JSON line and prints "ready" once it owns its name."""

    def __init__(self, bus, log_path, env, program, options, what):
        self.log = Path(log_path)
        self._proc = subprocess.Popen([program, "--log", str(self.log)] + options,
                                      env={**env, "DBUS_SESSION_BUS_ADDRESS": bus.address},
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        line = self._proc.stdout.readline()
        if line.strip() != b"ready":
            self.stop()
            raise RuntimeError(f"the {what} did not start: " + line.decode(errors="replace"))

    def calls(self):
        return _jsonl(self.log)

    def stop(self):
        _end(self._proc)
        if self._proc and self._proc.stdout:
            self._proc.stdout.close()
        self._proc = None


class FakeFileManager(_FakeService):
    """Owns org.freedesktop.FileManager1 on the bus and records each call as
    {"method", "uris", "startup_id"}; mode "fail" answers every call with an error."""

    def __init__(self, bus, log_path, env, mode="ok"):
        program = fake_file_manager_path()
        if not program:
            raise RuntimeError("the fake file manager is not built (VELMOR_E2E_FAKE_FILE_MANAGER unset)")
        super().__init__(bus, log_path, env, program, ["--fail"] if mode == "fail" else [], "fake file manager")

    def wait_call(self, predicate=None, timeout=10, after=0):
        return _wait_call(self.calls, predicate, timeout, after, "a call of the file manager")


class FakeNotifications(_FakeService):
    """Owns org.freedesktop.Notifications on the bus and records each call:
    {"method": "Notify", "app_name", "summary", "body"}, or {"method"} for the others."""

    def __init__(self, bus, log_path, env):
        program = _fake_program("VELMOR_E2E_FAKE_NOTIFICATIONS", "velmor_e2e_fake_notifications")
        if not program:
            raise RuntimeError("the fake notification service is not built (VELMOR_E2E_FAKE_NOTIFICATIONS unset)")
        super().__init__(bus, log_path, env, program, [], "fake notification service")

    def shown(self):
        """The Notify calls, in order."""
        return [call for call in self.calls() if call.get("method") == "Notify"]

    def wait_shown(self, predicate=None, timeout=10, after=0):
        return _wait_call(self.shown, predicate, timeout, after, "a notification on the desktop")
