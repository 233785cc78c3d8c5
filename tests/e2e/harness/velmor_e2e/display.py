"""Xvfb on a free display, an optional window manager, real input through
xdotool (XTEST), window queries, polite close requests and screenshots."""

import ctypes
import os
import re
import select
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

from .desktop import _end, _wait as _poll

IMPORT = "/usr/bin/import" if os.path.exists("/usr/bin/import") else "import"


@dataclass
class Geometry:
    x: int
    y: int
    width: int
    height: int


class Image:
    """An RGB picture: width, height, and 3 bytes per pixel."""

    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data

    def pixel(self, x, y):
        at = (y * self.width + x) * 3
        return tuple(self.data[at:at + 3])

    @staticmethod
    def from_ppm(blob):
        # P6 header: magic, width, height, maxval, each separated by whitespace.
        fields, at = [], 0
        while len(fields) < 4:
            while blob[at:at + 1].isspace():
                at += 1
            if blob[at:at + 1] == b"#":
                at = blob.index(b"\n", at) + 1
                continue
            end = at
            while not blob[end:end + 1].isspace():
                end += 1
            fields.append(blob[at:end])
            at = end
        if fields[0] != b"P6" or int(fields[3]) != 255:
            raise ValueError("expected an 8-bit binary PPM")
        width, height = int(fields[1]), int(fields[2])
        return Image(width, height, blob[at + 1: at + 1 + width * height * 3])


class Display:
    def __init__(self, env, log_dir, size=(1920, 1080), depth=24, wm=False):
        self.env = dict(env)
        self.log_dir = Path(log_dir)
        self.size, self.depth, self.wm = size, depth, wm
        self.name = None
        self._xvfb = None
        self._wm = None

    # --- lifetime --------------------------------------------------------
    def start(self, timeout=15):
        read_end, write_end = os.pipe()
        args = ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-noreset", "+extension", "RANDR"]
        args += ["-screen", "0", f"{self.size[0]}x{self.size[1]}x{self.depth}"]
        log = open(self.log_dir / "xvfb.log", "wb")
        self._xvfb = subprocess.Popen(args, pass_fds=(write_end,), stdout=log, stderr=log, env=self.env)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + timeout
        try:
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or self._xvfb.poll() is not None:
                    raise RuntimeError("Xvfb did not start; see " + str(self.log_dir / "xvfb.log"))
                ready, _, _ = select.select([read_end], [], [], left)
                if ready:
                    chunk = os.read(read_end, 16)
                    if not chunk:
                        raise RuntimeError("Xvfb closed its display pipe; see " + str(self.log_dir / "xvfb.log"))
                    number += chunk
        finally:
            os.close(read_end)
        self.name = ":" + number.decode().strip()
        self.env["DISPLAY"] = self.name
        if self.wm:
            wm_log = open(self.log_dir / "openbox.log", "wb")
            self._wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env, stdout=wm_log, stderr=wm_log)
            self._wait(lambda: "window id" in self._run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False),
                       10, "the window manager")
        return self

    def stop(self):
        for proc in (self._wm, self._xvfb):
            _end(proc)
        self._wm = self._xvfb = None

    # --- helpers ---------------------------------------------------------
    def run(self, args, check=True):
        """Runs an X client (xprop, xwininfo, ...) on this display; its stdout."""
        return self._run(args, check)

    def _run(self, args, check=True):
        out = subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=30)
        if check and out.returncode != 0:
            raise RuntimeError(f"{' '.join(args)} failed ({out.returncode}): {out.stderr.strip()}")
        return out.stdout

    @staticmethod
    def _wait(predicate, timeout, what):
        return _poll(predicate, timeout, what, interval=0.1)

    # Public name of the bounded poll: wait(predicate, timeout, what) -> its value.
    wait = _wait

    def xdotool(self, *args, check=True):
        return self._run(["xdotool", *[str(a) for a in args]], check=check)

    # --- windows ---------------------------------------------------------
    def find_windows(self, name=None, pid=None, window_class=None, visible=True):
        """Window ids; `name` is a regular expression on the title."""
        args = ["search"]
        if visible:
            args.append("--onlyvisible")
        if pid is not None:
            args += ["--pid", pid]
        if window_class is not None:
            args += ["--class", window_class]
        if name is not None:
            args += ["--name", name]
        if pid is None and window_class is None and name is None:
            args += ["--name", "."]
        return [int(line) for line in self.xdotool(*args, check=False).split()]

    def wait_window(self, name=None, pid=None, window_class=None, timeout=30, visible=True):
        return self._wait(lambda: (self.find_windows(name, pid, window_class, visible) or [None])[0],
                          timeout, f"a window (name={name!r}, pid={pid})")

    def window_name(self, wid):
        return self.xdotool("getwindowname", wid).rstrip("\n")

    def window_pid(self, wid):
        out = self.xdotool("getwindowpid", wid, check=False).strip()
        return int(out) if out.isdigit() else None

    def geometry(self, wid):
        """The client area (inside any frame) in root coordinates."""
        out = self._run(["xwininfo", "-id", str(wid)])

        def field(label):
            return int(re.search(rf"{label}:\s+(-?\d+)", out).group(1))
        return Geometry(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"))

    def frame_extents(self, wid):
        """(left, right, top, bottom) of the window manager's frame, zeros without one."""
        out = self._run(["xprop", "-id", str(wid), "_NET_FRAME_EXTENTS"], check=False)
        numbers = re.findall(r"-?\d+", out.split("=", 1)[1]) if "=" in out else []
        return tuple(int(n) for n in numbers) if len(numbers) == 4 else (0, 0, 0, 0)

    def property(self, wid, name):
        out = self._run(["xprop", "-id", str(wid), name], check=False)
        return out.split("=", 1)[1].strip() if "=" in out else None

    def screen_size(self):
        width, height = self.xdotool("getdisplaygeometry").split()
        return int(width), int(height)

    # --- input (XTEST: the toolkit sees real device events) ----------------
    def focus(self, wid):
        # xdotool's --sync waits for a change, so it must not be asked for the
        # state the window is already in.
        if self.wm:
            if self.xdotool("getactivewindow", check=False).strip() != str(wid):
                self.xdotool("windowactivate", "--sync", wid, check=False)
        elif self.xdotool("getwindowfocus", check=False).strip() != str(wid):
            self.xdotool("windowfocus", "--sync", wid, check=False)

    def pointer(self):
        out = self.xdotool("getmouselocation", "--shell")
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["X"]), int(values["Y"])

    def move_pointer(self, x, y, wid=None):
        """Moves the pointer to (x, y), in the window's client coordinates when
        `wid` is given, and waits until the server has it there."""
        if wid is not None:
            origin = self.geometry(wid)
            x, y = origin.x + x, origin.y + y
        if self.pointer() == (x, y):
            return
        self.xdotool("mousemove", x, y)
        self._wait(lambda: self.pointer() == (x, y), 5, f"the pointer at {x},{y}")

    def click(self, wid, x, y, button=1, modifiers=()):
        """A real click at (x, y) in the window's client coordinates (device pixels),
        with the modifier keys ("ctrl", "shift", "alt", "super") held."""
        self.focus(wid)
        self.move_pointer(int(round(x)), int(round(y)), wid)
        for key in modifiers:
            self.xdotool("keydown", key)
        try:
            self.xdotool("click", button)
        finally:
            for key in reversed(modifiers):
                self.xdotool("keyup", key)

    def click_css(self, wid, center, button=1, modifiers=()):
        """Clicks a point reported by the page's `__center(element)`."""
        scale = center.get("dpr", 1) or 1
        self.click(wid, center["x"] * scale, center["y"] * scale, button, modifiers)

    def key(self, *keys, wid=None):
        if wid is not None:
            self.focus(wid)
        self.xdotool("key", "--clearmodifiers", *keys)

    def type_text(self, text, wid=None):
        if wid is not None:
            self.focus(wid)
        self.xdotool("type", "--delay", "20", text)

    def _client_message(self, wid, message_type, data, to_root=False):
        """Sends a 32-bit ClientMessage about `wid`: to the window itself, or to
        the root window the way EWMH asks window managers to act."""
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

        class Event(ctypes.Union):
            _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

        dpy = x11.XOpenDisplay(self.name.encode())
        if not dpy:
            raise RuntimeError(f"cannot open display {self.name}")
        try:
            event = Event()
            event.xclient.type = 33  # ClientMessage
            event.xclient.window = wid
            event.xclient.message_type = x11.XInternAtom(dpy, message_type.encode(), 0)
            event.xclient.format = 32
            for index, value in enumerate(data):
                event.xclient.data[index] = x11.XInternAtom(dpy, value.encode(), 0) if isinstance(value, str) else value
            if to_root:
                mask = (1 << 19) | (1 << 20)  # SubstructureNotify | SubstructureRedirect
                x11.XSendEvent(dpy, x11.XDefaultRootWindow(dpy), 0, mask, ctypes.byref(event))
            else:
                x11.XSendEvent(dpy, wid, 0, 0, ctypes.byref(event))
            x11.XFlush(dpy)
        finally:
            x11.XCloseDisplay(dpy)

    def close_window(self, wid):
        """What a window manager's close button does: WM_DELETE_WINDOW to the client."""
        self._client_message(wid, "WM_PROTOCOLS", ["WM_DELETE_WINDOW", 0])

    def set_wm_state(self, wid, on, *states):
        """Asks the window manager (wm=True) to add or remove _NET_WM_STATE
        values, e.g. "_NET_WM_STATE_FULLSCREEN"; as a maximize button would."""
        atoms = list(states[:2]) + [0] * (2 - len(states[:2]))
        self._client_message(wid, "_NET_WM_STATE", [1 if on else 0, *atoms, 1], to_root=True)

    def maximize(self, wid, on=True):
        self.set_wm_state(wid, on, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ")

    def wm_state(self, wid):
        """The window's _NET_WM_STATE values as a set of names."""
        value = self.property(wid, "_NET_WM_STATE") or ""
        return {part.strip() for part in value.split(",") if part.strip()}

    def size_hints(self, wid):
        """WM_NORMAL_HINTS as {"min": (w, h), "max": (w, h), ...}, for what is set."""
        out = self._run(["xprop", "-id", str(wid), "WM_NORMAL_HINTS"], check=False)
        hints = {}
        for label, key in (("minimum size", "min"), ("maximum size", "max"), ("base size", "base"),
                           ("resize increment", "increment")):
            found = re.search(rf"program specified {label}: (\d+) by (\d+)", out)
            if found:
                hints[key] = (int(found.group(1)), int(found.group(2)))
        return hints

    # --- pictures --------------------------------------------------------
    def screenshot(self, path, wid=None):
        path = Path(path)
        path.parent.mkdir(parents=True, exist_ok=True)
        self._run([IMPORT, "-window", "root" if wid is None else str(wid), str(path)])
        return path

    def wait_pixel(self, x, y, rgb, tolerance=8, timeout=10):
        """Waits until the screen pixel at root (x, y) is within `tolerance` of
        `rgb` (a page paints some frames after it reports); returns the pixel."""
        last = []

        def matches():
            pixel = self.capture().pixel(x, y)
            last[:] = [pixel]
            return all(abs(a - b) <= tolerance for a, b in zip(pixel, rgb))
        try:
            self._wait(matches, timeout, f"colour {rgb} at {x},{y}")
        except TimeoutError as error:
            raise TimeoutError(f"{error}; last seen {last[0] if last else None}") from None
        return last[0]

    def capture(self, wid=None):
        out = subprocess.run([IMPORT, "-window", "root" if wid is None else str(wid), "-depth", "8", "ppm:-"],
                             env=self.env, capture_output=True, timeout=30, check=True)
        return Image.from_ppm(out.stdout)
