#!/usr/bin/env bash
# Checks the C++ sources: their format against .clang-format, that no include
# points up the layer table (scripts/check-layers.py), that none reads the
# registry (scripts/check-registry.py), then clang-tidy with .clang-tidy over
# the default build's compile database (configure with `cmake --preset default`
# first). VELMOR_LINT_FORMAT=0 skips the format check.
# Generated sources (build/) and test data (tests/data/) are left out, and so is
# the one C source (a bench baseline) from clang-tidy, which gets C++ flags here.
set -euo pipefail
cd "$(dirname "$0")/.."

database=build/default/compile_commands.json
if [ ! -f "$database" ]; then
  echo "lint: $database is missing; run cmake --preset default first" >&2
  exit 2
fi

mapfile -t sources < <(git ls-files -- '*.cpp' '*.hpp' '*.h' '*.c' ':!:build/*' ':!:tests/data/*')

if [ "${VELMOR_LINT_FORMAT:-1}" != 0 ]; then
  clang-format-16 --dry-run --Werror "${sources[@]}"
fi

python3 scripts/check-layers.py
python3 scripts/check-registry.py

# clang-tidy reads only the sources changed since the base: over the whole
# tree it takes several minutes. The base is VELMOR_LINT_BASE, else the merge
# base with main, else (on main itself, as in CI) the first parent of HEAD.
# A changed header brings in the source of the same name.
base=${VELMOR_LINT_BASE:-}
if [ -z "$base" ]; then
  base=$(git merge-base HEAD main 2>/dev/null || true)
  if [ -z "$base" ] || [ "$base" = "$(git rev-parse HEAD)" ]; then
    base=$(git rev-parse --verify -q 'HEAD^' || true)
  fi
fi
if [ -z "$base" ]; then
  changed=("${sources[@]}")
else
  mapfile -t changed < <(git diff --name-only --diff-filter=d "$base" -- '*.cpp' '*.hpp' '*.h' ':!:build/*' \
    ':!:tests/data/*')
fi
declare -A wanted=()
for file in "${changed[@]}"; do
  case "$file" in
    *.cpp) [ -f "$file" ] && wanted["$file"]=1 ;;
    *.hpp | *.h) [ -f "${file%.*}.cpp" ] && wanted["${file%.*}.cpp"]=1 ;;
  esac
done
if ((${#wanted[@]} == 0)); then
  echo "lint: no C++ source changed since ${base:-the start}; clang-tidy skipped"
  exit 0
fi

# clang-tidy 16 knows C++23 as c++2b; libstdc++ 12 offers <expected> only to a
# compiler that claims C++20 concepts, which clang 16 does not yet. Headers are
# named through cmake/.. by the include path.
root=$(pwd)
own="^$root/(cmake/\.\./)?(bench|components|context|framework|fuzz|lib|platform|src|tests)/"
# run-clang-tidy takes patterns of file names.
files=()
for file in "${!wanted[@]}"; do files+=("^$root/$file\$"); done
# With VELMOR_UNITY the database names each library's combined unit instead of
# its files: clang-tidy gets a copy with an entry for each file, with its
# unit's command.
tidy_db=$(mktemp -d)
trap 'rm -rf "$tidy_db"' EXIT
python3 - "$database" "$tidy_db/compile_commands.json" <<'EOF'
import json, re, sys
entries = []
for entry in json.load(open(sys.argv[1])):
    if not re.search(r"/unity_\d+_cxx\.cxx$", entry["file"]):
        entries.append(entry)
        continue
    for source in re.findall(r'^#include "([^"]+)"', open(entry["file"]).read(), re.M):
        entries.append(dict(entry, file=source, command=entry["command"].replace(entry["file"], source)))
json.dump(entries, open(sys.argv[2], "w"))
EOF
run-clang-tidy-16 -quiet -p "$tidy_db" -j "$(nproc)" -header-filter="$own" \
  -extra-arg=-std=c++2b -extra-arg=-U__cpp_concepts -extra-arg=-D__cpp_concepts=202002L -extra-arg=-Wno-error \
  "${files[@]}"
