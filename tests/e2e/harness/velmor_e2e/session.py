"""One end-to-end session: certificates and trust, host names, web servers, a
private user profile, the recording default handler, a session bus with a
fake file manager, and a display, all torn down by close()."""

import os
import shutil
import signal
import stat
import subprocess
import tempfile
import time
from pathlib import Path

from . import certs, desktop, display, web

PRODUCT_HOST = os.environ.get("VELMOR_PRODUCT_HOST", "velmor.ai")
SUBDOMAINS = ("a", "sub", "www", "b.a")
OTHER_HOSTS = ("other.test", "www.other.test", "evil.example", "untrusted.test")


def isolated():
    return os.environ.get("VELMOR_E2E_ISOLATED") == "1"


def _mount_bind(source, target):
    out = subprocess.run(["mount", "--bind", str(source), str(target)], capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError(f"mount --bind {source} {target}: {out.stderr.strip()}")


def _unmount(target):
    subprocess.run(["umount", str(target)], capture_output=True)


class Program:
    """A started program: its output goes to files in the artifacts folder."""

    def __init__(self, argv, env, artifacts, name):
        self.argv = [str(a) for a in argv]
        self.name = name
        self.stdout_path = Path(artifacts) / f"{name}.stdout"
        self.stderr_path = Path(artifacts) / f"{name}.stderr"
        self.started = time.monotonic()
        self._out = open(self.stdout_path, "wb")
        self._err = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen(self.argv, env=env, stdout=self._out, stderr=self._err,
                                     stdin=subprocess.DEVNULL, start_new_session=True)
        self.pid = self.proc.pid

    def running(self):
        return self.proc.poll() is None

    def wait(self, timeout=30):
        """The exit code; raises TimeoutError if the program keeps running."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutError(f"{self.name} still running after {timeout} s") from None

    @property
    def returncode(self):
        return self.proc.returncode

    def stderr(self):
        self._err.flush()
        return self.stderr_path.read_text(errors="replace")

    def stdout(self):
        self._out.flush()
        return self.stdout_path.read_text(errors="replace")

    def tree(self):
        """This process and all its descendants (pids), from /proc."""
        children = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            ppid = int(stat[stat.rindex(")") + 2:].split()[1])
            children.setdefault(ppid, []).append(int(entry))
        found, todo = [], [self.pid]
        while todo:
            pid = todo.pop()
            found.append(pid)
            todo.extend(children.get(pid, []))
        return found

    def memory(self):
        """{"pss": kB, "rss": kB, "processes": n} summed over the process tree."""
        totals = {"pss": 0, "rss": 0, "processes": 0}
        for pid in self.tree():
            try:
                with open(f"/proc/{pid}/smaps_rollup") as f:
                    text = f.read()
            except OSError:
                continue
            totals["processes"] += 1
            for line in text.splitlines():
                key = line.split(":")[0]
                if key in ("Pss", "Rss"):
                    totals[key.lower()] += int(line.split()[1])
        return totals

    def stop(self, timeout=5):
        """SIGTERM to the program's process group, then SIGKILL."""
        if self.proc.poll() is None:
            try:
                os.killpg(self.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(self.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                self.proc.wait(timeout)
        for stream in (self._out, self._err):
            stream.close()



def _not_kept(folder, names):
    """What a failed session's copy leaves out: the trust store, the bus, and
    sockets (the accessibility bus's among them), which cannot be copied."""
    skipped = {"trust", "bus"}
    for name in names:
        try:
            if stat.S_ISSOCK(os.lstat(os.path.join(folder, name)).st_mode):
                skipped.add(name)
        except OSError:
            skipped.add(name)
    return skipped

class Session:
    """Use as `with Session(...) as s:`; see README.md for the parts.

    pages: {path: content} for every host (see web.Web.add).
    hosts: extra host names mapped to 127.0.0.1 (and added to the certificate).
    wm: start openbox on the display. size: the screen (one monitor).
    file_manager: "ok", "fail" or None (no FileManager1 on the bus).
    notifications: a recording org.freedesktop.Notifications on the bus.
    downloads: the Downloads folder name below HOME, None for no entry.
    http_ports / https_ports: listeners on 127.0.0.1; untrusted_port: an https
    listener whose certificate comes from a CA the system does not trust.
    """

    def __init__(self, name="e2e", pages=None, hosts=(), wm=False, size=(1920, 1080),
                 file_manager="ok", downloads="Downloads", http_ports=(80,), https_ports=(443, 8443),
                 untrusted_port=8444, display=True, notifications=False):
        if not isolated():
            raise RuntimeError("call velmor_e2e.isolate() first: the session changes /etc/hosts and the CA store")
        self.name = name
        self.options = dict(pages=pages or {}, hosts=tuple(hosts), wm=wm, size=size,
                            file_manager=file_manager, downloads=downloads, http_ports=tuple(http_ports),
                            https_ports=tuple(https_ports), untrusted_port=untrusted_port, display=display,
                            notifications=notifications)
        self.programs = []
        self.display = self.bus = self.file_manager = self.notifications = self.web = None
        self.failed = False

    # --- lifetime --------------------------------------------------------
    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, kind, value, trace):
        self.failed = kind is not None
        self.close()
        return False

    def start(self):
        o = self.options
        self.tmp = Path(tempfile.mkdtemp(prefix=f"velmor-{self.name}-", dir=os.environ.get("VELMOR_E2E_SCRATCH")))
        self.artifacts = Path(os.environ.get("VELMOR_E2E_ARTIFACTS") or (Path.cwd() / "e2e-artifacts")) / self.name
        self.artifacts.mkdir(parents=True, exist_ok=True)

        self.product_host = PRODUCT_HOST
        self.hosts = [PRODUCT_HOST] + [f"{s}.{PRODUCT_HOST}" for s in SUBDOMAINS] + list(OTHER_HOSTS) + list(o["hosts"])
        names = [PRODUCT_HOST, f"*.{PRODUCT_HOST}", f"*.a.{PRODUCT_HOST}", "localhost", "127.0.0.1"] + \
            [h for h in self.hosts if not h.endswith(PRODUCT_HOST) and h != "untrusted.test"]

        self.ca = certs.CertificateAuthority(self.tmp / "ca", "Velmor Test CA")
        self.cert, self.key = self.ca.issue(names, "server")
        self.other_ca = certs.CertificateAuthority(self.tmp / "other-ca", "Untrusted Test CA")
        self.untrusted_cert, self.untrusted_key = self.other_ca.issue(names + ["untrusted.test"], "untrusted")

        trust = certs.build_trust_folder(self.ca, self.tmp / "trust")
        _mount_bind(trust, "/etc/ssl/certs")
        self._mounts = ["/etc/ssl/certs"]
        hosts_file = self.tmp / "hosts"
        original = Path("/etc/hosts").read_text() if Path("/etc/hosts").exists() else "127.0.0.1 localhost\n"
        hosts_file.write_text(original.rstrip("\n") + "\n" + "".join(f"127.0.0.1 {h}\n" for h in self.hosts))
        _mount_bind(hosts_file, "/etc/hosts")
        self._mounts.append("/etc/hosts")

        self.web = web.Web(self.cert, self.key)
        for port in o["https_ports"]:
            self.web.listen("https", port)
        for port in o["http_ports"]:
            self.web.listen("http", port)
        if o["untrusted_port"]:
            self.web.listen("https", o["untrusted_port"], self.untrusted_cert, self.untrusted_key)
        for path, content in o["pages"].items():
            self.web.add(path, content)

        self.profile = desktop.Profile(self.tmp / "user", o["downloads"])
        self.handler = desktop.RecordingHandler(self.profile, self.tmp / "default-handler.log")
        base = self._base_env()
        self.bus = desktop.SessionBus(self.tmp / "bus", base)
        if o["file_manager"]:
            self.file_manager = desktop.FakeFileManager(self.bus, self.tmp / "file-manager.log",
                                                        {**base, **self.profile.env()}, o["file_manager"])
        if o["notifications"]:
            self.notifications = desktop.FakeNotifications(self.bus, self.tmp / "notifications.log",
                                                           {**base, **self.profile.env()})
        if o["display"]:
            self.display = display.Display({**base, **self.profile.env(), "DBUS_SESSION_BUS_ADDRESS": self.bus.address},
                                           self.artifacts, o["size"], wm=o["wm"]).start()
        return self

    def close(self):
        for program in reversed(self.programs):
            program.stop()
        self.programs.clear()
        for part in (self.display, self.file_manager, self.notifications, self.bus):
            if part:
                part.stop()
        self.display = self.file_manager = self.notifications = self.bus = None
        if self.web:
            self.web.close()
            self.web = None
        for target in reversed(getattr(self, "_mounts", [])):
            _unmount(target)
        self._mounts = []
        tmp = getattr(self, "tmp", None)
        if tmp and tmp.exists():
            if self.failed or os.environ.get("VELMOR_E2E_KEEP") == "1":
                kept = self.artifacts / "session"
                shutil.copytree(tmp, kept, symlinks=True, dirs_exist_ok=True,
                                ignore=_not_kept)
            shutil.rmtree(tmp, ignore_errors=True)

    # --- programs --------------------------------------------------------
    @staticmethod
    def _base_env():
        keep = ("PATH", "LANG", "LC_ALL", "TZ", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")
        env = {k: v for k, v in os.environ.items() if k in keep}
        env.setdefault("PATH", "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin")
        env.setdefault("LANG", "C.UTF-8")
        return env

    def env(self, extra=None):
        """The environment of a program under test: the private profile, the
        display, the private bus, and toolkit settings that keep it quiet."""
        env = self._base_env()
        env.update(self.profile.env())
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        if self.display:
            env["DISPLAY"] = self.display.name
        env.update({"GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1", "GSETTINGS_BACKEND": "memory",
                    "GTK_A11Y": "none"})
        env.update(extra or {})
        return env

    def launch(self, argv, env=None, name=None):
        name = name or Path(str(argv[0])).name
        taken = {p.name for p in self.programs}
        base, n = name, 2
        while name in taken:
            name, n = f"{base}-{n}", n + 1
        program = Program(argv, self.env(env), self.artifacts, name)
        self.programs.append(program)
        return program

    def run(self, argv, env=None, timeout=30, check=False):
        """Runs a helper to its end in the session's environment."""
        return subprocess.run([str(a) for a in argv], env=self.env(env), capture_output=True, text=True,
                              timeout=timeout, check=check)

    def url(self, path="/", host=None, scheme="https", port=None):
        host = host or self.product_host
        default = 443 if scheme == "https" else 80
        return f"{scheme}://{host}{'' if port in (None, default) else f':{port}'}{path}"

    def screenshot(self, label, wid=None):
        return self.display.screenshot(self.artifacts / f"{label}.png", wid)
