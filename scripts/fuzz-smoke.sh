#!/usr/bin/env bash
# Runs each built fuzz target for a short, bounded time so CI sees that it starts
# and survives its seed corpus. Long runs are done by hand (see README).
set -euo pipefail
dir=${1:-build/fuzz}
seconds=${FUZZ_SECONDS:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
found=0
while IFS= read -r f; do
  name=$(basename "$f")
  found=$((found + 1))
  # New inputs go to a scratch corpus; the committed seeds are only read.
  mkdir -p "$work/$name"
  seeds=()
  [ -d "fuzz/corpus/${name#fuzz_}" ] && seeds=("fuzz/corpus/${name#fuzz_}")
  echo "fuzz-smoke: $name for ${seconds}s"
  if ! "$f" -max_total_time="$seconds" -print_final_stats=0 -artifact_prefix="$work/" \
       "$work/$name" "${seeds[@]}" >"$work/$name.log" 2>&1; then
    tail -n 40 "$work/$name.log"
    echo "fuzz-smoke: $name found a problem"
    exit 1
  fi
  tail -n 1 "$work/$name.log"
done < <(find "$dir" -type f -name 'fuzz_*' -perm -u+x | sort)
echo "fuzz-smoke: $found targets ran clean"
