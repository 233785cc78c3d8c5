#!/usr/bin/env bash
# Builds and runs every test: the release build (lint checks, then unit and
# end-to-end tests), the libFuzzer targets (clang, each run briefly), the
# sanitizer build, then the Windows build with its tests under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
jobs=$(nproc)

cmake --preset default -DVELMOR_WERROR=$werror >/dev/null
cmake --build --preset default -j "$jobs"
bash scripts/lint.sh
ctest --preset default

cmake --preset fuzz -DVELMOR_WERROR=$werror >/dev/null
cmake --build --preset fuzz -j "$jobs"
bash scripts/fuzz-smoke.sh build/fuzz

cmake --preset asan -DVELMOR_WERROR=$werror >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan

# The cross-built libraries' prefix is reused when its recipe is unchanged.
windows_deps=$(bash scripts/windows-deps.sh)
cmake --preset windows -DVELMOR_WERROR=$werror -DVELMOR_WINDOWS_DEPS="$windows_deps" >/dev/null
cmake --build --preset windows -j "$jobs"
ctest --preset windows
