#!/usr/bin/env bash
# Runs each built fuzz target for a short, bounded time so CI sees that it starts
# and survives its seed corpus. Long runs are done by hand (see README).
set -euo pipefail
dir=${1:-build/fuzz}
seconds=${FUZZ_SECONDS:-20}
shopt -s nullglob
for f in "$dir"/fuzz/fuzz_*; do
  [ -x "$f" ] && [ -f "$f" ] || continue
  name=$(basename "$f")
  seeds=()
  [ -d "fuzz/corpus/${name#fuzz_}" ] && seeds=("fuzz/corpus/${name#fuzz_}")
  echo "fuzz-smoke: $name for ${seconds}s"
  "$f" -max_total_time="$seconds" -print_final_stats=0 "${seeds[@]}" 2>&1 | tail -n 2
  [ "${PIPESTATUS[0]}" -eq 0 ] || { echo "fuzz-smoke: $name found a problem"; exit 1; }
done
