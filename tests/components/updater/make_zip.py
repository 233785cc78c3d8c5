#!/usr/bin/env python3
"""Writes a ZIP archive for the install tests: make_zip.py OUT ENTRIES.json.

ENTRIES is a list of {"name": ..., "data": ..., "link": bool, "dir": bool}; names
are stored exactly as given (also "../x" or "/x"), which zipfile allows when
writing.
"""
import json
import sys
import zipfile


def main():
    out, entries = sys.argv[1], json.load(open(sys.argv[2]))
    with zipfile.ZipFile(out, "w") as archive:
        for entry in entries:
            info = zipfile.ZipInfo(entry["name"])
            info.create_system = 3
            if entry.get("link"):
                info.external_attr = (0o120777 << 16)
            elif entry.get("dir"):
                info.external_attr = (0o40755 << 16) | 0x10
            else:
                info.external_attr = (0o100644 << 16)
            archive.writestr(info, entry.get("data", ""))


if __name__ == "__main__":
    main()
