#!/usr/bin/env bash
# Usage: scripts/fuzz.sh [MINUTES] [TARGET...]
# The fuzz campaign: every libFuzzer target (or those named) for MINUTES
# each (1 unless given), one after the other, then a table of executions,
# coverage (edges and features reached) and crashes per target. A target
# that crashes is started again until its time is spent. Each target keeps
# its corpus across campaigns in build/fuzz-campaign/corpus/<target>, seeded
# from fuzz/corpus/<target>; crash inputs go to
# build/fuzz-campaign/crashes/<target>/ and each run's log next to them.
# Built as the suite builds it (clang, sanitizers). Exits 1 if anything
# crashed.
set -euo pipefail
cd "$(dirname "$0")/.."

minutes=${1:-1}
shift || true
build=${VK_TEST_BUILD_DIR:-build/test}
campaign=${VK_FUZZ_DIR:-build/fuzz-campaign}
if [ ! -f "$build/fuzz/targets.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVK_SANITIZE=ON -DVK_BUILD_TESTS=ON
fi
targets=$(cut -d' ' -f1 "$build/fuzz/targets.txt")
[ $# -gt 0 ] && targets="$*"
# shellcheck disable=SC2086
cmake --build "$build" -j2 --target $targets
source scripts/sanitizer-env.sh

# The last "cov: N ft: N" a run printed.
coverage_of() { grep -o 'cov: [0-9]* ft: [0-9]*' "$1" | tail -1 | awk '{print $2, $4}'; }

results=()
crashed=0
for name in $targets; do
  read -r _ binary seeds < <(grep "^$name " "$build/fuzz/targets.txt")
  corpus=$campaign/corpus/$name crashes=$campaign/crashes/$name
  mkdir -p "$corpus" "$crashes"
  budget=$((minutes * 60)) runs=0 found=0 cov="0 0" round=0
  started=$(date +%s)
  while [ "$budget" -gt 0 ]; do
    round=$((round + 1))
    log=$campaign/$name.$round.log
    echo "fuzzing $name for ${budget}s"
    "$binary" -max_total_time="$budget" -max_len=8192 -timeout=25 -print_final_stats=1 \
      -artifact_prefix="$crashes/" "$corpus" "$seeds" >"$log" 2>&1 || found=$((found + 1))
    runs=$((runs + $(grep -o 'number_of_executed_units: [0-9]*' "$log" | awk '{s += $2} END {print s + 0}')))
    cov=$(coverage_of "$log")
    budget=$((minutes * 60 - ($(date +%s) - started)))
  done
  took=$(($(date +%s) - started))
  crashed=$((crashed + found))
  read -r edges features <<<"${cov:-0 0}"
  results+=("$(printf '%-26s %12d %9d %8d %9d %8d' "$name" "$runs" $((runs / (took > 0 ? took : 1))) \
    "$edges" "$features" "$found")")
done

printf '%-26s %12s %9s %8s %9s %8s\n' target executions exec/s edges features crashes
printf '%s\n' "${results[@]}"
[ "$crashed" -eq 0 ]
