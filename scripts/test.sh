#!/usr/bin/env bash
# Builds and runs every test: the release build (lint checks, then unit and
# end-to-end tests), the libFuzzer targets (clang, each run briefly), then the
# sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
jobs=$(nproc)

cmake --preset default -DVELMOR_WERROR=$werror >/dev/null
cmake --build --preset default -j "$jobs"
# Until the tree has been formatted once, only clang-tidy runs here.
VELMOR_LINT_FORMAT="${VELMOR_LINT_FORMAT:-0}" bash scripts/lint.sh
ctest --preset default

cmake --preset fuzz -DVELMOR_WERROR=$werror >/dev/null
cmake --build --preset fuzz -j "$jobs"
bash scripts/fuzz-smoke.sh build/fuzz

cmake --preset asan -DVELMOR_WERROR=$werror >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan
