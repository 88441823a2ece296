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
# The ioquake3 glue's target (integrations/ioquake3/fuzz) is built and
# replayed beside them whenever the engine's source is found, its corpus
# kept in that folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/fuzz
glue=integrations/ioquake3/fuzz
glue_target=${KX_IOQ3_OUT:-build/ioquake3}/fuzz/glue_payload_fuzz

# Where a target, its corpus and its saved crash inputs are.
target_of() { if [ "$1" = glue_payload ]; then echo "$glue_target"; else echo "$build/$1_fuzz"; fi; }
corpus_of() { if [ "$1" = glue_payload ]; then echo "$glue/corpus/$1"; else echo "fuzz/corpus/$1"; fi; }
crashes_of() { if [ "$1" = glue_payload ]; then echo "$glue/crashes/$1"; else echo "fuzz/crashes/$1"; fi; }

# One target's part of a campaign (run by the campaign itself, in parallel).
if [ "${1:-}" = campaign-one ]; then
  name=$2 seconds=$3 runs=$4
  out=$build/campaign/$name
  target=$(target_of "$name") corpus=$(corpus_of "$name") crashes=$(crashes_of "$name")
  rm -rf "$out"
  mkdir -p "$out/new" "$out/artifacts"
  before=$(find "$corpus" -type f | wc -l)
  status=0
  # New inputs go to the scratch folder first; the corpus is read too.
  nice -n 19 "$target" "$out/new" "$corpus" -max_total_time="$seconds" -runs="$runs" \
    -timeout=60 -print_final_stats=1 -close_fd_mask=1 -artifact_prefix="$out/artifacts/" \
    >"$out/fuzz.log" 2>&1 || status=$?
  # The corpus stays minimal: old and new inputs are merged into an empty
  # folder, which then takes the corpus's place whole.
  mkdir -p "$out/min"
  if nice -n 19 "$target" -merge=1 "$out/min" "$corpus" "$out/new" >"$out/merge.log" 2>&1 &&
    [ -n "$(ls -A "$out/min")" ]; then
    rm -rf "$corpus"
    cp -r "$out/min" "$corpus"
  fi
  after=$(find "$corpus" -type f | wc -l)
  final_stat() { grep -a -o "stat::$1: *[0-9]*" "$out/fuzz.log" | grep -o '[0-9]*$' || echo '?'; }
  last=$(grep -a -o 'cov: [0-9]* ft: [0-9]*' "$out/fuzz.log" | tail -1)
  findings=()
  # Slow inputs are reported but are no findings; timeouts are.
  for artifact in "$out"/artifacts/{crash,leak,timeout,oom}-*; do
    [ -f "$artifact" ] || continue
    mkdir -p "$crashes"
    cp "$artifact" "$crashes/"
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
targets=("$build"/*_fuzz)
glue_status=0
bash "$glue/build.sh" >"$build/glue_payload_build.log" 2>&1 || glue_status=$?
if [ "$glue_status" -eq 0 ]; then
  targets+=("$glue_target")
elif [ "$glue_status" -eq 2 ]; then
  echo "fuzz: glue_payload skipped: no ioquake3 source (KX_IOQ3_SOURCE or the fixture)"
else
  echo "fuzz: glue_payload did not build" >&2
  tail -40 "$build/glue_payload_build.log" >&2
  status=1
fi
for target in "${targets[@]}"; do
  name=$(basename "$target" _fuzz)
  inputs=()
  [ -d "$(corpus_of "$name")" ] && inputs+=("$(corpus_of "$name")")
  [ -d "$(crashes_of "$name")" ] && inputs+=("$(crashes_of "$name")")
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
  read -r -a names <<<"${KX_FUZZ_TARGETS:-$(for t in "${targets[@]}"; do basename "$t" _fuzz; done | tr '\n' ' ')}"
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
  cp -r "$(corpus_of "$1")/." "$scratch/"
  "$(target_of "$1")" "$scratch" -max_total_time="$2"
  echo "new inputs in $scratch"
fi
exit $status
