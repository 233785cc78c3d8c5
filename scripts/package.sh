#!/usr/bin/env bash
# Builds the program and its Debian package; prints the package's path
# (build/package/velmor-desktop_<version>_amd64.deb).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >&2
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target velmor-desktop >&2
cpack --config build/default/CPackConfig.cmake -B build/package >&2
ls build/package/velmor-desktop_*_amd64.deb
