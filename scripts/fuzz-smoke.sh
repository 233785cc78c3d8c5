#!/usr/bin/env bash
# Runs each built fuzz target for a short, bounded time so CI sees that it starts
# and survives its seed corpus. Long runs are done by hand (see README).
# The targets run side by side, one per core (FUZZ_JOBS, default nproc).
set -euo pipefail
dir=${1:-build/fuzz}
seconds=${FUZZ_SECONDS:-20}
jobs=${FUZZ_JOBS:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run_one() {
  local f=$1 name
  name=$(basename "$f")
  # New inputs go to a scratch corpus; the committed seeds are only read.
  mkdir -p "$work/$name"
  local seeds=()
  [ -d "fuzz/corpus/${name#fuzz_}" ] && seeds=("fuzz/corpus/${name#fuzz_}")
  if "$f" -max_total_time="$seconds" -print_final_stats=0 -artifact_prefix="$work/$name-" \
    "$work/$name" "${seeds[@]}" >"$work/$name.log" 2>&1; then
    echo "fuzz-smoke: $name for ${seconds}s: $(tail -n 1 "$work/$name.log")"
  else
    touch "$work/$name.failed"
    echo "fuzz-smoke: $name found a problem"
  fi
}

mapfile -t targets < <(find "$dir" -type f -name 'fuzz_*' -perm -u+x | sort)
if ((${#targets[@]} == 0)); then
  echo "fuzz-smoke: no fuzz targets in $dir" >&2
  exit 1
fi
running=0
for f in "${targets[@]}"; do
  if ((running >= jobs)); then
    wait -n
    running=$((running - 1))
  fi
  run_one "$f" &
  running=$((running + 1))
done
wait

failed=0
for f in "$work"/*.failed; do
  [ -e "$f" ] || continue
  name=$(basename "$f" .failed)
  echo "fuzz-smoke: --- $name ---"
  tail -n 40 "$work/$name.log"
  failed=$((failed + 1))
done
if ((failed)); then
  echo "fuzz-smoke: $failed of ${#targets[@]} targets found a problem"
  exit 1
fi
echo "fuzz-smoke: ${#targets[@]} targets ran clean"
