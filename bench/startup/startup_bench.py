#!/usr/bin/env python3
"""Start-up benchmark: time from exec to the page's first paint, and the memory
of the whole process tree once the page has painted, for velmor-desktop next to
a bare WebKitGTK window (bare_webkit.c) loading the same page in the same run.

Runs inside the end-to-end harness (tests/e2e/harness): private namespaces, the
product origin https://velmor.ai/ served on 127.0.0.1:443 over a test CA, Xvfb.
Build the programs, then run as root (the harness uses unshare):

    cmake --build build/default --target velmor-desktop velmor_bare_webkit
    python3 bench/startup/startup_bench.py \
        --desktop build/default/src/main/velmor-desktop \
        --bare build/default/tests/e2e/velmor_bare_webkit [--runs 5] [--settle 2] [--json out.json]

Either program may be left out. Runs alternate (bare, desktop, bare, ...) so
both see the same machine load; the first run of each warms the disk cache.
"first paint" is the page's second animation frame after load start (the first
frame has then been handed to the compositor), taken on the page's clock
(performance.timeOrigin + performance.now()) against the wall-clock time just
before exec; "fcp" is the engine's first-contentful-paint entry when it has one.
Memory is the sum of Pss and of Rss from /proc/<pid>/smaps_rollup over the
program and all its descendants (UI, web, network processes).
"""

import argparse
import json
import os
import statistics
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "tests" / "e2e" / "harness"))
import velmor_e2e  # noqa: E402

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Velmor start-up</title>
<style>body { font: 16px sans-serif; margin: 40px; background: #f6f7fb; }
.card { background: white; border-radius: 8px; padding: 24px; box-shadow: 0 1px 4px rgba(0,0,0,.2); }</style>
<script>
(function () {
  var report = function (name, value) {
    fetch('/__result', { method: 'POST', body: JSON.stringify({ name: name, value: value }), keepalive: true });
  };
  var fcp = null;
  try {
    new PerformanceObserver(function (list) {
      list.getEntries().forEach(function (e) { if (e.name === 'first-contentful-paint') fcp = e.startTime; });
    }).observe({ type: 'paint', buffered: true });
  } catch (e) {}
  requestAnimationFrame(function () { requestAnimationFrame(function () {
    var now = performance.now();
    setTimeout(function () {
      report('painted', { origin: performance.timeOrigin, paint: now, fcp: fcp, ua: navigator.userAgent });
    }, 100);
  }); });
})();
</script></head><body><div class="card"><h1>Velmor AI</h1><p>Start-up benchmark page.</p></div></body></html>
"""


def measure(session, label, argv, settle, timeout):
    count = len(session.web.results_named("painted"))
    exec_wall = time.time()
    program = session.launch(argv, name=label)
    painted = session.web.wait_result("painted", timeout=timeout, after=count)
    first_paint_ms = painted["origin"] + painted["paint"] - exec_wall * 1000
    fcp_ms = painted["origin"] + painted["fcp"] - exec_wall * 1000 if painted.get("fcp") is not None else None
    time.sleep(settle)
    memory = program.memory()
    try:
        window = session.display.wait_window(pid=program.pid, timeout=10)
        session.display.close_window(window)
        code = program.wait(15)
    except TimeoutError:
        program.stop()
        code = program.returncode
    return {"program": label, "first_paint_ms": round(first_paint_ms, 1),
            "fcp_ms": None if fcp_ms is None else round(fcp_ms, 1),
            "pss_mib": round(memory["pss"] / 1024, 1), "rss_mib": round(memory["rss"] / 1024, 1),
            "processes": memory["processes"], "exit": code}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--desktop", help="velmor-desktop")
    parser.add_argument("--bare", help="the bare WebKitGTK program")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--settle", type=float, default=2.0, help="seconds after first paint before memory is read")
    parser.add_argument("--timeout", type=float, default=60.0)
    parser.add_argument("--json", help="write every run here")
    args = parser.parse_args()
    programs = []
    if args.bare:
        programs.append(("bare-webkit", lambda s: [os.path.abspath(args.bare), s.url("/"), "bench"]))
    if args.desktop:
        programs.append(("velmor-desktop", lambda s: [os.path.abspath(args.desktop)]))
    if not programs:
        parser.error("name at least one of --desktop and --bare")

    velmor_e2e.isolate()
    os.environ.setdefault("VELMOR_E2E_ARTIFACTS", str(Path(__file__).resolve().parents[2] / "build" / "startup-bench-artifacts"))
    rows = []
    with velmor_e2e.Session("startup-bench", pages={"/": PAGE}, file_manager=None) as session:
        for run in range(args.runs):
            for label, argv in programs:
                row = measure(session, label, argv(session), args.settle, args.timeout)
                row["run"] = run + 1
                rows.append(row)
                print(json.dumps(row), flush=True)
    print()
    print(f"{'program':<16}{'first paint ms':>16}{'fcp ms':>10}{'PSS MiB':>10}{'RSS MiB':>10}{'procs':>7}   (median of {args.runs})")
    for label, _ in programs:
        mine = [r for r in rows if r["program"] == label]
        fcps = [r["fcp_ms"] for r in mine if r["fcp_ms"] is not None]
        print(f"{label:<16}{statistics.median(r['first_paint_ms'] for r in mine):>16.1f}"
              f"{(statistics.median(fcps) if fcps else float('nan')):>10.1f}"
              f"{statistics.median(r['pss_mib'] for r in mine):>10.1f}"
              f"{statistics.median(r['rss_mib'] for r in mine):>10.1f}"
              f"{statistics.median(r['processes'] for r in mine):>7.0f}")
    if args.json:
        Path(args.json).write_text(json.dumps(rows, indent=2))


if __name__ == "__main__":
    main()
