#!/usr/bin/env bash
# Builds the benchmark programs (build/bench/bench_*) and runs them, one after
# another, with the processor they ran on.
# Usage: scripts/bench.sh BUILD_DIR [--smoke | benchmark options]
#   scripts/bench.sh build --benchmark_filter=BM_Build --benchmark_repetitions=5
#   scripts/bench.sh build --smoke    (what CI runs)
# --smoke runs each benchmark once, for a moment, so that none stops working
# unnoticed; the programs whose benchmarks have fixed sizes that take minutes
# (bench_library, bench_app_build_dialog) only list theirs there, and
# bench_locate's worst cases and near-bound votes run at their smallest size
# only.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?build folder}
shift
"$root/scripts/setup.sh" "$build"
cmake --build "$build" --target tarvex_benches ${TARVEX_JOBS:+-j "$TARVEX_JOBS"}
smoke=0
if [ "${1:-}" = "--smoke" ]; then
  smoke=1
  shift
fi
lscpu | grep -m1 'Model name' || true
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
for program in "$build"/bench/bench_*; do
  [ -x "$program" ] && [ -f "$program" ] || continue
  name=$(basename "$program")
  echo "=== $name"
  if [ "$smoke" -eq 0 ]; then
    "$program" "$@"
  elif [ "$name" = bench_library ] || [ "$name" = bench_app_build_dialog ]; then
    "$program" --benchmark_list_tests
  elif [ "$name" = bench_locate ]; then
    "$program" --benchmark_min_time=0.01 '--benchmark_filter=-(BM_(worst|stop)_locate/[0-9]+/(2048|4096)/|BM_vote_locate/(1200|1400)/)'
  else
    "$program" --benchmark_min_time=0.01
  fi
done
