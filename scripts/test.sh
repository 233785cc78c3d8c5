#!/usr/bin/env bash
# Builds and runs every test: the release build (lint checks, then unit and
# end-to-end tests), the libFuzzer targets (clang, each run briefly), the
# sanitizer build, then the Windows build with its tests under wine.
#
# Each stage prints one line with its wall time, and the run ends with the
# table of all of them, so a slow stage shows in every log.
set -euo pipefail
cd "$(dirname "$0")/.."

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
# Jobs follow the cores this run may use (taskset narrows nproc too).
jobs=$(nproc)
started=$SECONDS
summary=()

stage() {
  local name=$1 t0=$SECONDS
  shift
  echo "test: $name" >&2
  if ! "$@"; then
    echo "test: stage '$name' failed after $((SECONDS - t0)) s" >&2
    exit 1
  fi
  summary+=("$(printf '%-16s %6d s' "$name" $((SECONDS - t0)))")
  echo "test: stage $name took $((SECONDS - t0)) s" >&2
}

# Each test program is one ctest entry and writes one XML report (GTEST_OUTPUT
# in the test presets); this counts the cases they ran. The root element is
# read by pattern: a value parameter may hold bytes that are not UTF-8, which
# an XML parser refuses.
count_cases() {
  local dir=$1 label=$2
  python3 - "$dir" "$label" <<'EOF'
import glob, re, sys
tests = failures = programs = 0
for f in glob.glob(sys.argv[1] + "/*.xml"):
    root = re.search(rb"<testsuites ([^>]*)>", open(f, "rb").read())
    attrs = dict(re.findall(rb'(\w+)="([^"]*)"', root.group(1)))
    programs += 1
    tests += int(attrs[b"tests"])
    failures += int(attrs[b"failures"]) + int(attrs[b"errors"])
print(f"test: {sys.argv[2]}: {tests} cases in {programs} programs, {failures} failed", file=sys.stderr)
EOF
}

stage setup bash scripts/setup.sh

# Work that can run beside the tests goes to the background at the lowest
# priority: the end-to-end tests keep fewer than half of the cores busy while
# their windows load and wait (measured on 2 cores: 365 CPU-seconds in 479 s),
# and configure scripts run on one core. Each job has its own session, so that
# a failed stage can stop it; a new session is a scheduling group of its own,
# which shares the cores evenly with ours whatever its nice value, so the
# group's own nice value is lowered too.
mkdir -p build
background_pids=()
trap 'for pid in "${background_pids[@]}"; do kill -- -"$pid" 2>/dev/null || true; done' EXIT
background() {
  setsid bash -c 'echo 19 >/proc/self/autogroup 2>/dev/null; exec nice -n 19 "$@"' background "$@" &
  background_pids+=($!)
}

# The Windows build's libraries, from the start.
background bash scripts/windows-deps.sh >build/windows-deps.prefix 2>build/windows-deps.log
deps_pid=$!
deps_wait() {
  if ! wait "$deps_pid"; then
    tail -n 60 build/windows-deps.log >&2
    return 1
  fi
  grep '^windows-deps: .*\(built\|reusing\)' build/windows-deps.log | tail -n 1 >&2
}

# build_preset <preset>: configures and builds it, its output in
# build/<preset>-build.log; build/<preset>-build.status holds the exit code
# and the seconds it took once it has ended.
build_preset() {
  local preset=$1 t0=$SECONDS rc=0
  { cmake --preset "$preset" -DVELMOR_WERROR="$werror" >/dev/null &&
    cmake --build --preset "$preset" -j "$jobs"; } >"build/$preset-build.log" 2>&1 || rc=$?
  echo "$rc $((SECONDS - t0))" >"build/$preset-build.status"
  return "$rc"
}
export -f build_preset
export werror jobs
# The wait for a background build; a failed one shows its log. An ended job
# stays a zombie until it is waited for, which kill -0 still finds.
alive() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) && [[ $state != Z* ]]
}
build_wait() {
  local preset=$1 rc took
  while [ ! -e "build/$preset-build.status" ] && alive "$builds_pid"; do sleep 1; done
  if ! read -r rc took <"build/$preset-build.status"; then
    echo "test: the $preset build stopped before it ended" >&2
    return 1
  fi
  if [ "$rc" != 0 ]; then
    tail -n 80 "build/$preset-build.log" >&2
    return 1
  fi
  echo "test: the $preset build took $took s in the background" >&2
  summary+=("$(printf '%-16s %6d s in the background' "($preset build)" "$took")")
}

stage default-build bash -c "cmake --preset default -DVELMOR_WERROR=$werror >/dev/null &&
  cmake --build --preset default -j $jobs"
stage lint bash scripts/lint.sh

# The fuzz and sanitizer builds, one after the other, beside the tests.
rm -f build/fuzz-build.status build/asan-build.status
background bash -c 'build_preset fuzz && build_preset asan'
builds_pid=$!

rm -rf build/default/gtest-results
stage default-tests ctest --preset default -j "$jobs"
count_cases build/default/gtest-results default

stage fuzz-build build_wait fuzz
stage fuzz-smoke bash scripts/fuzz-smoke.sh build/fuzz

stage asan-build build_wait asan
rm -rf build/asan/gtest-results
stage asan-tests ctest --preset asan -j "$jobs"
count_cases build/asan/gtest-results asan

# The cross-built libraries' prefix is reused when its recipe is unchanged;
# this stage is the wait for the build started above.
stage windows-deps deps_wait
windows_deps=$(tail -n1 build/windows-deps.prefix)
stage windows-build bash -c "cmake --preset windows -DVELMOR_WERROR=$werror -DVELMOR_WINDOWS_DEPS='$windows_deps' >/dev/null &&
  cmake --build --preset windows -j $jobs"
rm -rf build/windows/gtest-results
stage windows-tests ctest --preset windows -j "$jobs"
count_cases build/windows/gtest-results windows

echo "test: every stage passed on $jobs cores" >&2
printf '%s\n' "${summary[@]}" "$(printf '%-16s %6d s' total $((SECONDS - started)))" >&2
