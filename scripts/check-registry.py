#!/usr/bin/env python3
"""Fails when a source of the program reads or writes the Windows registry.

The shell keeps no settings of its own outside the program: its configuration
is compiled in, and building the application context reads nothing from
outside the process. So no source of the program's layers calls a registry
function (advapi32's Reg*, shlwapi's SHReg*/SH*Value, ntdll's *Key calls) or
names a registry key handle or hive. Tests are left out.
"""
import re
import subprocess
import sys

LAYERS = ["lib", "platform", "context", "framework", "components", "src"]
CALL = re.compile(r"\b(Reg[A-Z]\w*|SHReg\w+|SH(?:Get|Set|Delete|Query)Value(?:Ex)?[AW]?|(?:Nt|Zw)\w*Key\w*)\s*\(")
NAME = re.compile(r"\bHKEY\w*|\bwinreg\.h\b", re.IGNORECASE)


def main():
    files = subprocess.run(["git", "ls-files", "--", *LAYERS], capture_output=True, text=True,
                           check=True).stdout.split()
    wrong = 0
    for path in files:
        if not path.endswith((".cpp", ".hpp", ".h", ".c")):
            continue
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                m = CALL.search(line) or NAME.search(line)
                if m:
                    used = m.group(0).rstrip("( ")
                    print(f"{path}:{number}: the registry ({used}): {line.strip()}")
                    wrong += 1
    if wrong:
        print(f"check-registry: {wrong} use(s) of the registry")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
