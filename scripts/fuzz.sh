#!/usr/bin/env bash
# Builds every libFuzzer target with clang (optimised, ASan and UBSan) and
# replays its corpus and its saved crash inputs as a regression (seconds,
# not a campaign). The targets that keep one module for the whole process
# replay with KX_FUZZ_CHECK_RESET set, so that a reset that misses state
# fails here (fuzz/fuzz_module.h).
#   scripts/fuzz.sh                    build and replay all
#   scripts/fuzz.sh NAME SECS          then fuzz NAME for SECS seconds, new
#                                      inputs going to a scratch folder
#   scripts/fuzz.sh campaign SECS [JOBS]
#                                      then fuzz every target (or those named
#                                      in KX_FUZZ_TARGETS) for SECS seconds
#                                      or KX_FUZZ_RUNS inputs (10 million),
#                                      whichever comes first, JOBS at a time
#                                      (the machine's cores) under nice -n 19;
#                                      the corpus and the new inputs are merged
#                                      into a minimal fuzz/corpus/NAME, the
#                                      inputs of findings go to
#                                      fuzz/crashes/NAME, and a table of
#                                      executions, coverage and findings to
#                                      build/fuzz/campaign/table.md
# KX_JOBS sets the build's parallel jobs (the machine's cores).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/fuzz

# One target's part of a campaign (run by the campaign itself, in parallel).
if [ "${1:-}" = campaign-one ]; then
  name=$2 seconds=$3 runs=$4
  out=$build/campaign/$name
  rm -rf "$out"
  mkdir -p "$out/new" "$out/artifacts"
  before=$(find "fuzz/corpus/$name" -type f | wc -l)
  status=0
  # New inputs go to the scratch folder first; the corpus is read too.
  nice -n 19 "$build/${name}_fuzz" "$out/new" "fuzz/corpus/$name" -max_total_time="$seconds" -runs="$runs" \
    -timeout=60 -print_final_stats=1 -close_fd_mask=1 -artifact_prefix="$out/artifacts/" \
    >"$out/fuzz.log" 2>&1 || status=$?
  # The corpus stays minimal: old and new inputs are merged into an empty
  # folder, which then takes the corpus's place whole.
  mkdir -p "$out/min"
  if nice -n 19 "$build/${name}_fuzz" -merge=1 "$out/min" "fuzz/corpus/$name" "$out/new" >"$out/merge.log" 2>&1 &&
    [ -n "$(ls -A "$out/min")" ]; then
    rm -rf "fuzz/corpus/$name"
    cp -r "$out/min" "fuzz/corpus/$name"
  fi
  after=$(find "fuzz/corpus/$name" -type f | wc -l)
  final_stat() { grep -a -o "stat::$1: *[0-9]*" "$out/fuzz.log" | grep -o '[0-9]*$' || echo '?'; }
  last=$(grep -a -o 'cov: [0-9]* ft: [0-9]*' "$out/fuzz.log" | tail -1)
  findings=()
  # Slow inputs are reported but are no findings; timeouts are.
  for artifact in "$out"/artifacts/{crash,leak,timeout,oom}-*; do
    [ -f "$artifact" ] || continue
    mkdir -p "fuzz/crashes/$name"
    cp "$artifact" "fuzz/crashes/$name/"
    findings+=("$(basename "$artifact")")
  done
  if [ ${#findings[@]} -eq 0 ] && [ "$status" -ne 0 ]; then findings+=("exit status $status, no input saved"); fi
  time=$(grep -a -o 'Done [0-9]* runs in [0-9]* second' "$out/fuzz.log" | grep -o 'in [0-9]*' | grep -o '[0-9]*' || echo '?')
  printf '| %s | %s | %s | %s | %s | %s | %s | %s → %s | %s |\n' "$name" "$(final_stat number_of_executed_units)" \
    "$time" "$(final_stat average_exec_per_sec)" "$(echo "$last" | awk '{print $2}')" "$(echo "$last" | awk '{print $4}')" \
    "$(final_stat new_units_added)" "$before" "$after" "${findings[*]:-none}" >"$out/row.md"
  exit 0
fi

CC=clang CXX=clang++ cmake -S fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" -j "${KX_JOBS:-$(nproc)}"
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
  if KX_FUZZ_CHECK_RESET=1 "$target" -runs=0 "${inputs[@]}" >"$build/$name.log" 2>&1; then
    echo "fuzz: $name replayed $(find "${inputs[@]}" -type f | wc -l) inputs"
  else
    echo "fuzz: $name FAILED" >&2
    tail -40 "$build/$name.log" >&2
    status=1
  fi
done

if [ "${1:-}" = campaign ]; then
  seconds=${2:?campaign SECONDS [JOBS]}
  jobs=${3:-$(nproc)}
  runs=${KX_FUZZ_RUNS:-10000000}
  read -r -a names <<<"${KX_FUZZ_TARGETS:-$(cd "$build" && ls -- *_fuzz | sed 's/_fuzz$//' | tr '\n' ' ')}"
  mkdir -p "$build/campaign"
  # JOBS at a time, counted here: xargs -P takes SIGUSR1 for a request to
  # run one more at a time, and something on a shared machine may send it.
  trap '' USR1 USR2
  for name in "${names[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    "$PWD/scripts/fuzz.sh" campaign-one "$name" "$seconds" "$runs" &
  done
  wait
  # Every target's latest campaign, also those of an earlier run.
  {
    echo "| target | executions | seconds | per second | cov | ft | new inputs | corpus files | findings |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|---|"
    cat "$build"/campaign/*/row.md
  } >"$build/campaign/table.md"
  cat "$build/campaign/table.md"
elif [ $# -ge 2 ]; then
  scratch=$(mktemp -d)
  cp -r "fuzz/corpus/$1/." "$scratch/"
  "$build/$1_fuzz" "$scratch" -max_total_time="$2"
  echo "new inputs in $scratch"
fi
exit $status
