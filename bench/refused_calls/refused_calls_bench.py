#!/usr/bin/env python3
"""Page calls that a frame of another origin makes and the access policy
refuses: what they cost the window's process and the product's own calls.

The product page of velmor-desktop, in a real window, holds a cross-origin
iframe that makes --calls page calls of --mib MiB each (save_download with a
data text of that size), one after another, every one refused; meanwhile the
product page itself makes a small save_download call every 50 ms. Runs inside
the end-to-end harness (tests/e2e/harness) as root:

    cmake --build build/default --target velmor-desktop velmor_e2e_fake_file_manager
    VELMOR_E2E_FAKE_FILE_MANAGER=build/default/tests/e2e/velmor_e2e_fake_file_manager \\
    python3 bench/refused_calls/refused_calls_bench.py \\
        --desktop build/default/src/main/velmor-desktop [--mib 200] [--calls 4] [--runs 1] [--json out.json]

--desktop may be given more than once as LABEL=PATH (to set two builds side by
side). Per program, in MiB and ms:

- ui_peak_mib: the window's (UI) process's peak resident size (VmHWM) above
  its value before the first big call.
- refused_ms: from the frame's first big call to its last refusal, on the
  frame's clock.
- own_worst_ms / own_median_ms: the longest and the median answer time of the
  product's small calls made while the big ones were under way.
"""

import argparse
import json
import os
import statistics
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "tests" / "e2e" / "harness"))
import velmor_e2e  # noqa: E402

STRANGER = """<!doctype html><html><head><script src="/__harness.js"></script></head><body><script>
(async function () {
  var data = 'A'.repeat(%(bytes)d);
  parent.postMessage('stranger-starts', '*');
  var start = performance.now(), refused = 0;
  for (var i = 0; i < %(calls)d; i++) {
    try { await window.__VELMOR__.invoke('save_download', { name: 'big.bin', data: data }); }
    catch (e) { if (e === 'Command save_download not allowed by ACL') refused++; }
  }
  var took = performance.now() - start;
  parent.postMessage('stranger-done', '*');
  __report('stranger', { ms: took, refused: refused });
})();
</script></body></html>"""

PAGE = """<!doctype html><html><head><script src="/__harness.js"></script></head><body>
<iframe src="https://other.test/stranger"></iframe>
<script>
var times = [], running = false, n = 0;
async function own() {
  while (running) {
    var start = performance.now();
    await window.__VELMOR__.invoke('save_download', { name: 'own.txt', data: btoa('own ' + (n++)) });
    times.push(performance.now() - start);
    await new Promise(function (r) { setTimeout(r, 50); });
  }
  __report('own', times);
}
window.addEventListener('message', function (e) {
  if (e.data === 'stranger-starts') { running = true; own(); }
  if (e.data === 'stranger-done') running = false;
});
__report('ready', true);
</script></body></html>"""


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def measure(label, path, mib, calls, timeout):
    pages = {"/": PAGE}
    with velmor_e2e.Session("refused-calls-bench", pages=pages) as s:
        s.web.add("/stranger", STRANGER % {"bytes": mib * 1024 * 1024, "calls": calls}, host="other.test")
        app = s.launch([os.path.abspath(path)])
        s.display.wait_window(name="^Velmor AI$", pid=app.pid)
        s.web.wait_result("ready", timeout=timeout)
        before = peak_kib(app.pid)
        stranger = s.web.wait_result("stranger", timeout=timeout)
        own = s.web.wait_result("own", timeout=timeout)
        grown = (peak_kib(app.pid) - before) / 1024
        app.stop()
        return {"program": label, "mib": mib, "calls": calls, "ui_peak_mib": round(grown, 1),
                "refused": stranger["refused"], "refused_ms": round(stranger["ms"], 1),
                "own_worst_ms": round(max(own), 1) if own else None,
                "own_median_ms": round(statistics.median(own), 1) if own else None}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--desktop", action="append", default=[], help="velmor-desktop, or LABEL=PATH")
    parser.add_argument("--mib", type=int, default=200)
    parser.add_argument("--calls", type=int, default=4)
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--timeout", type=float, default=300.0)
    parser.add_argument("--json", help="write every run here")
    args = parser.parse_args()
    if not args.desktop:
        parser.error("name at least one --desktop")
    velmor_e2e.isolate()
    os.environ.setdefault("VELMOR_E2E_ARTIFACTS", str(Path.cwd() / "refused-calls-bench-artifacts"))
    rows = []
    for run in range(args.runs):
        for entry in args.desktop:
            label, _, path = entry.rpartition("=")
            row = measure(label or "velmor-desktop", path, args.mib, args.calls, args.timeout)
            row["run"] = run + 1
            rows.append(row)
            print(json.dumps(row), flush=True)
    if args.json:
        Path(args.json).write_text(json.dumps(rows, indent=2))


if __name__ == "__main__":
    main()
