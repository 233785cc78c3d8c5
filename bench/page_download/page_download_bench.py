#!/usr/bin/env python3
"""Big page downloads: real clicks on <a download href=blob:...> in a real window,
for velmor-desktop (its capture script and save_download) next to a bare
WebKitGTK window (bare_webkit.c) saving the same blob through the engine's own
download, each freshly started, in the same run. Each program saves the blob
--count times in one window, one file after another.

Runs inside the end-to-end harness (tests/e2e/harness): private namespaces, the
product origin https://velmor.ai/ served on 127.0.0.1:443 over a test CA, Xvfb.
Build the programs, then run as root (the harness uses unshare):

    cmake --build build/default --target velmor-desktop velmor_bare_webkit velmor_e2e_fake_file_manager
    VELMOR_E2E_FAKE_FILE_MANAGER=build/default/tests/e2e/velmor_e2e_fake_file_manager \\
    python3 bench/page_download/page_download_bench.py \\
        --desktop build/default/src/main/velmor-desktop \\
        --bare build/default/tests/e2e/velmor_bare_webkit [--sizes 64] [--count 3] [--runs 1] [--json out.json]

--desktop may be given more than once as LABEL=PATH (to set two builds side by
side). Per program and size, in MiB and ms:

- click_ms: from the click (as the page's click listener sees it, on the page's
  clock) to the complete file (the saved file at its final name with every
  byte; polled every 5 ms).
- script_ms (velmor-desktop only): the capture script's own steps in the same
  run, from the click event to the end of its base64 encoding (the page wraps
  the global btoa to see it return).
- frozen_ms: the longest time the window showed no new frame between the click
  and the complete file: a CSS animation is sampled on screen (XGetImage) about
  every 10 ms.
- page_stall_ms: the longest gap between two animation frames of the page
  (requestAnimationFrame), over the same span: the page's own main thread.
- peak_mib: the highest PSS of the program's whole process tree (UI, web and
  network processes) above its value just before the click, sampled every
  50 ms until 2 s after the complete file.
- after_30s_mib: the same PSS 30 s after the last complete file, above the
  value before the first click.
- growth_mib: the PSS 2 s after the last file less the PSS 2 s after the first.
With --steps, bare-webkit-steps is the bare window running the capture
script's steps itself (fetch, arrayBuffer, the byte string, btoa) and dropping
the text, with no file: what the engine keeps of those steps alone. Its
"file" is the end of btoa. --steps=whole (the default) encodes the whole byte
string with one btoa; --steps=parts encodes three slices at a time and joins
the texts once, as the capture script does.
The times, frozen_ms and peak_mib are the worst of the program's downloads.
Each file is compared with the blob's bytes.

The memory table gives the PSS by process (ui, web, network) in MiB: before
the first click, 2 s after each complete file, and 30 s after the last.
"""

import argparse
import ctypes
import json
import os
import statistics
import sys
import threading
import time
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "tests" / "e2e" / "harness"))
import velmor_e2e  # noqa: E402

MIB = 1024 * 1024
NAME = "bench.bin"

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Velmor download bench</title>
<script src="/__harness.js"></script>
<style>
body { margin: 0; background: #fff; }
#css { position: absolute; left: 20px; top: 20px; width: 40px; height: 40px; background: #c00;
       animation: slide 0.8s linear infinite alternate; }
@keyframes slide { from { transform: translateX(0); } to { transform: translateX(200px); } }
#save, #report { position: absolute; left: 20px; width: 240px; height: 50px; display: block; background: #eee; }
#save { top: 100px; } #report { top: 180px; }
</style></head><body>
<div id="css"></div>
<a id="save" download="%(name)s">save</a>
<div id="report">report</div>
<script>
(function () {
  var size = %(size)d;
  var out = new Uint8Array(size);
  for (var i = 0; i < 256 && i < size; i++) out[i] = i;
  for (var j = 256, k = 0; j < size; j++, k = k === 250 ? 0 : k + 1) out[j] = k;
  var save = document.getElementById('save');
  save.href = URL.createObjectURL(new Blob([out]));
  out = null;
  var marks = { click: [], encoded: [] };
  var realBtoa = window.btoa;
  window.btoa = function (text) {
    var result = realBtoa.call(window, text);
    // The last encoding after each click: the script may encode in parts.
    if (marks.click.length) marks.encoded[marks.click.length - 1] = performance.now();
    return result;
  };
  window.addEventListener('click', function (event) {
    if (event.target !== save) return;
    marks.click.push(performance.now());
    var steps = "%(steps)s";
    if (!steps) return;
    // The capture script's steps, with nothing to save the text to: "whole"
    // encodes the whole byte string with one btoa, "parts" encodes it a few
    // slices at a time and joins the texts once.
    event.preventDefault();
    event.stopPropagation();
    fetch(save.href).then(function (response) { return response.arrayBuffer(); }).then(function (buffer) {
      var bytes = new Uint8Array(buffer), text = "", i;
      buffer = null;
      if (steps === "parts") {
        var parts = [];
        for (var from = 0; from < bytes.length; from += 3 * 0x8000) {
          var slice = "";
          for (i = from; i < from + 3 * 0x8000 && i < bytes.length; i += 0x8000) {
            slice += String.fromCharCode.apply(null, bytes.subarray(i, Math.min(i + 0x8000, from + 3 * 0x8000)));
          }
          parts.push(btoa(slice));
        }
        bytes = null;
        __report('captured', parts.join("").length);
        return;
      }
      for (i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      __report('captured', btoa(text).length);
    });
  }, true);
  var frames = [];
  requestAnimationFrame(function frame(t) { frames.push(t); requestAnimationFrame(frame); });
  document.getElementById('report').addEventListener('click', function () {
    var from = marks.click.length ? marks.click[0] - 50 : 0;
    __report('marks', { origin: performance.timeOrigin, click: marks.click, encoded: marks.encoded,
                        frames: frames.filter(function (t) { return t >= from; }) });
  });
  __report('ready', { save: __center(save), report: __center(document.getElementById('report')),
                      css: document.getElementById('css').getBoundingClientRect().top });
})();
</script></body></html>"""


def content(size):
    head = bytes(range(min(256, size)))
    rest = size - len(head)
    return head + (bytes(range(251)) * (rest // 251 + 1))[:rest]


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Sampler:
    """Screen changes of a region and the program tree's PSS, on two threads."""

    def __init__(self, display_name, region, program):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XGetImage.restype = ctypes.POINTER(XImage)
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                       ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x11.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.x11.XOpenDisplay(display_name.encode())
        self.region, self.program = region, program
        self.changes, self.memory = [], []
        self.stopping = threading.Event()
        self.threads = [threading.Thread(target=self._screen), threading.Thread(target=self._memory)]

    def _screen(self):
        root = self.x11.XDefaultRootWindow(self.display)
        x, y, w, h = self.region
        last = None
        while not self.stopping.is_set():
            image = self.x11.XGetImage(self.display, root, x, y, w, h, 0xFFFFFFFF, 2)
            now = time.time()
            if image:
                digest = zlib.crc32(ctypes.string_at(image.contents.data, image.contents.bytes_per_line * h))
                self.x11.XDestroyImage(image)
                if digest != last:
                    self.changes.append(now)
                    last = digest
            time.sleep(0.01)

    def _memory(self):
        while not self.stopping.is_set():
            self.memory.append((time.time(), self.program.memory()["pss"]))
            time.sleep(0.05)

    def start(self):
        for thread in self.threads:
            thread.start()

    def stop(self):
        self.stopping.set()
        for thread in self.threads:
            thread.join()
        self.x11.XCloseDisplay(self.display)

    def longest_still(self, start, end):
        times = [start] + [t for t in self.changes if start < t < end] + [end]
        return max(b - a for a, b in zip(times, times[1:]))

    def peak(self, start, end):
        return max((kb for t, kb in self.memory if start <= t <= end), default=0)


ROLES = (("web", "WebKitWebProces"), ("network", "WebKitNetworkP"))


def by_process(program):
    """PSS in kB of the program's tree: {"ui", "web", "network", "other", "tree"}."""
    out = {"ui": 0, "web": 0, "network": 0, "other": 0}
    for pid in program.tree():
        try:
            with open(f"/proc/{pid}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{pid}/smaps_rollup") as f:
                text = f.read()
        except OSError:
            continue
        pss = sum(int(line.split()[1]) for line in text.splitlines() if line.startswith("Pss:"))
        role = "ui" if pid == program.pid else next((r for r, prefix in ROLES if name.startswith(prefix)), "other")
        out[role] += pss
    out["tree"] = sum(out.values())
    return out


def wait_file(target, size, timeout, label):
    deadline = time.monotonic() + timeout
    while True:
        try:
            if target.stat().st_size == size:
                return time.time()
        except FileNotFoundError:
            pass
        if time.monotonic() > deadline:
            raise TimeoutError(f"{label}: no complete {NAME} after {timeout} s")
        time.sleep(0.005)


def measure(session, state, label, argv, size, count, timeout):
    state["size"] = size * MIB
    expected = content(size * MIB)
    target = session.profile.downloads / NAME
    if target.exists():
        target.unlink()
    ready_count = len(session.web.results_named("ready"))
    marks_count = len(session.web.results_named("marks"))
    program = session.launch(argv, name=f"{label}-{size}")
    try:
        ready = session.web.wait_result("ready", timeout=timeout, after=ready_count)
        wid = session.display.wait_window(pid=program.pid, timeout=30)
        time.sleep(2)  # the first paints and the blob settle
        geometry = session.display.geometry(wid)
        dpr = ready["save"].get("dpr", 1) or 1
        region = (geometry.x + int(10 * dpr), geometry.y + int(ready["css"] * dpr), int(260 * dpr), int(40 * dpr))
        memory = [("before", by_process(program))]
        before = memory[0][1]["tree"]
        sampler = Sampler(session.display.name, region, program)
        sampler.start()
        time.sleep(0.3)
        dones, intact = [], True
        captured = len(session.web.results_named("captured"))
        for n in range(count):
            session.display.click_css(wid, ready["save"])
            if state["steps"]:
                session.web.wait_result("captured", timeout=timeout, after=captured + n)
                dones.append(time.time())
            else:
                dones.append(wait_file(target, len(expected), timeout, label))
            time.sleep(2)
            memory.append((f"file {n + 1}", by_process(program)))
            if not state["steps"]:
                intact = intact and target.read_bytes() == expected
                target.unlink()
        done = dones[-1]
        sampler.stop()
        session.display.click_css(wid, ready["report"])
        marks = session.web.wait_result("marks", timeout=timeout, after=marks_count)
        if len(marks["click"]) != count:
            raise RuntimeError(f"{label}: the page saw {len(marks['click'])} clicks of {count}")
        # The page's own clock for the clicks: the harness's click takes its
        # time to focus and move the pointer before the button goes down.
        clicks = [marks["origin"] / 1000 + t / 1000 for t in marks["click"]]
        frames = [marks["origin"] / 1000 + t / 1000 for t in marks["frames"]]
        click_ms, frozen_ms, stall_ms, peak = [], [], [], []
        for clicked, finished in zip(clicks, dones):
            span = [clicked] + [t for t in frames if clicked < t < finished] + [finished]
            click_ms.append(round((finished - clicked) * 1000))
            frozen_ms.append(round(sampler.longest_still(clicked, finished) * 1000))
            stall_ms.append(round(max(b - a for a, b in zip(span, span[1:])) * 1000))
            peak.append(sampler.peak(clicked, finished + 2))
        time.sleep(max(0.0, done + 30 - time.time()))
        memory.append(("30 s after", by_process(program)))
        row = {"program": label, "mib": size, "count": count, "click_ms": max(click_ms), "script_ms": None,
               "frozen_ms": max(frozen_ms), "page_stall_ms": max(stall_ms),
               "peak_mib": round((max(peak) - before) / 1024, 1),
               "after_30s_mib": round((memory[-1][1]["tree"] - before) / 1024, 1),
               "growth_mib": round((memory[-2][1]["tree"] - memory[1][1]["tree"]) / 1024, 1),
               "intact": intact, "clicks_ms": click_ms, "memory": memory}
        encoded = marks.get("encoded") or []
        if len(encoded) == count:
            row["script_ms"] = max(round(e - c) for e, c in zip(encoded, marks["click"]))
        return row
    finally:
        try:
            session.display.close_window(session.display.wait_window(pid=program.pid, timeout=5))
            program.wait(15)
        except Exception:
            program.stop()
        if target.exists():
            target.unlink()


def memory_table(rows):
    print(f"\nPSS by process, MiB{'':<6}" + "".join(f"{r:>10}" for r in ("ui", "web", "network", "other", "tree")))
    for row in rows:
        print(f"{row['program']} {row['count']} x {row['mib']} MiB, run {row['run']}")
        for when, figures in row["memory"]:
            print(f"  {when:<23}" + "".join(f"{figures[r] / 1024:>10.1f}"
                                         for r in ("ui", "web", "network", "other", "tree")))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--desktop", action="append", default=[], help="velmor-desktop, or LABEL=PATH")
    parser.add_argument("--bare", help="the bare WebKitGTK program")
    parser.add_argument("--sizes", default="64", help="blob sizes in MiB")
    parser.add_argument("--count", type=int, default=3, help="downloads of each size in one window")
    parser.add_argument("--steps", nargs="?", const="whole", choices=("whole", "parts"),
                        help="also run the capture steps alone in the bare window (bare-webkit-steps): "
                             "one btoa of the whole byte string (whole, the default) or one per few slices (parts)")
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--timeout", type=float, default=300.0)
    parser.add_argument("--json", help="write every run here")
    args = parser.parse_args()
    programs = []
    if args.bare:
        programs.append(("bare-webkit", lambda s: [os.path.abspath(args.bare), s.url("/"), "bench"]))
        if args.steps:
            programs.append(("bare-webkit-steps", lambda s: [os.path.abspath(args.bare), s.url("/"), "bench"]))
    for entry in args.desktop:
        label, _, path = entry.rpartition("=")
        programs.append((label or "velmor-desktop", lambda s, path=path: [os.path.abspath(path)]))
    if not programs:
        parser.error("name at least one of --desktop and --bare")
    if args.count < 1:
        parser.error("--count must be at least 1")
    sizes = [int(size) for size in args.sizes.split(",")]

    velmor_e2e.isolate()
    os.environ.setdefault("VELMOR_E2E_ARTIFACTS", str(Path(__file__).resolve().parents[2] / "build" / "page-download-bench-artifacts"))
    state = {"size": MIB, "steps": ""}
    rows = []
    pages = {"/": lambda request: PAGE % {"name": NAME, "size": state["size"],
                                          "steps": state["steps"]}}
    with velmor_e2e.Session("page-download-bench", pages=pages) as session:
        for run in range(args.runs):
            for size in sizes:
                for label, argv in programs:
                    state["steps"] = args.steps if label == "bare-webkit-steps" else ""
                    row = measure(session, state, label, argv(session), size, args.count, args.timeout)
                    row["run"] = run + 1
                    rows.append(row)
                    print(json.dumps({k: v for k, v in row.items() if k != "memory"}), flush=True)
    print()
    print(f"load average {' '.join(f'{v:.1f}' for v in os.getloadavg())}")
    columns = ["click_ms", "script_ms", "frozen_ms", "page_stall_ms", "peak_mib", "after_30s_mib", "growth_mib"]
    print(f"{'program':<24}{'MiB':>5}" + "".join(f"{c:>15}" for c in columns) + f"   (median of {args.runs})")
    for size in sizes:
        for label, _ in programs:
            mine = [r for r in rows if r["program"] == label and r["mib"] == size]
            cells = []
            for column in columns:
                values = [r[column] for r in mine if r[column] is not None]
                cells.append(f"{statistics.median(values):>15.1f}" if values else f"{'-':>15}")
            intact = "" if all(r["intact"] for r in mine) else "   FILE DIFFERS"
            print(f"{label:<24}{size:>5}" + "".join(cells) + intact)
    memory_table(rows)
    if args.json:
        Path(args.json).write_text(json.dumps(rows, indent=2))


if __name__ == "__main__":
    main()
