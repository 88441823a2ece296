#!/usr/bin/env bash
# Builds every libFuzzer target with clang and replays its seed corpus and
# its saved crash inputs as a regression (seconds, not a campaign).
#   scripts/fuzz.sh              build and replay all
#   scripts/fuzz.sh NAME SECS    then fuzz NAME for SECS seconds, new
#                                inputs going to a scratch folder
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/fuzz
CC=clang CXX=clang++ cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" -j "$(nproc)"
status=0
for target in "$build"/*_fuzz; do
  name=$(basename "$target" _fuzz)
  inputs=()
  [ -d "fuzz/corpus/$name" ] && inputs+=("fuzz/corpus/$name")
  [ -d "fuzz/crashes/$name" ] && inputs+=("fuzz/crashes/$name")
  if [ ${#inputs[@]} -eq 0 ]; then
    echo "fuzz: $name has no corpus" >&2
    status=1
    continue
  fi
  if "$target" -runs=0 "${inputs[@]}" >"$build/$name.log" 2>&1; then
    echo "fuzz: $name replayed $(find "${inputs[@]}" -type f | wc -l) inputs"
  else
    echo "fuzz: $name FAILED" >&2
    tail -40 "$build/$name.log" >&2
    status=1
  fi
done
if [ $# -ge 2 ]; then
  scratch=$(mktemp -d)
  cp -r "fuzz/corpus/$1/." "$scratch/"
  "$build/$1_fuzz" "$scratch" -max_total_time="$2"
  echo "new inputs in $scratch"
fi
exit $status
