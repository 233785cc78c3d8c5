#!/usr/bin/env python3
"""Fails when a source includes a header of a layer it may not use.

The layers and what each may use, as ARCHITECTURE.md's table gives them:
a layer may use itself and the layers listed for it, never one below it.
"""
import re
import subprocess
import sys

MAY_USE = {
    "lib": {"lib"},
    "platform": {"lib", "platform"},
    "context": {"lib", "context"},
    "framework": {"lib", "platform", "context", "framework"},
    "components": {"lib", "platform", "framework", "components"},
    "src": {"lib", "platform", "context", "framework", "components", "src"},
}
INCLUDE = re.compile(r'\s*#\s*include\s+"([^/"]+)/')


def main():
    files = subprocess.run(["git", "ls-files", "--", *MAY_USE], capture_output=True, text=True,
                           check=True).stdout.split()
    wrong = 0
    for path in files:
        if not path.endswith((".cpp", ".hpp", ".h", ".c")):
            continue
        layer = path.split("/")[0]
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if m and m.group(1) in MAY_USE and m.group(1) not in MAY_USE[layer]:
                    print(f"{path}:{number}: {layer}/ may not include {m.group(1)}/: {line.strip()}")
                    wrong += 1
    if wrong:
        print(f"check-layers: {wrong} include(s) point up the layer table")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
