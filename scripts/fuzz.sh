#!/usr/bin/env bash
# Fuzzes the library reader: configures BUILD_DIR with clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer, builds the fuzz target and
# its seed writer, writes the seed corpus and fuzzes for SECONDS. Any crash,
# leak or sanitizer report makes it exit non-zero; the input that caused it is
# kept under BUILD_DIR/fuzz/artifacts.
# Usage: scripts/fuzz.sh BUILD_DIR SECONDS
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?build folder}
seconds=${2:?seconds}
# libFuzzer reads a time limit of 0 as no limit at all.
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "fuzz: SECONDS must be a whole number of at least 1" >&2
  exit 2
fi

# A folder configured with another compiler cannot be switched in place.
cache=$build/CMakeCache.txt
if [ -f "$cache" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' "$cache"; then
  rm -rf "$cache" "$build/CMakeFiles"
fi
CC=clang CXX=clang++ bash "$root/scripts/setup.sh" "$build" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTARVEX_FUZZ=ON -DTARVEX_SANITIZE=ON -DTARVEX_APP=OFF -DTARVEX_BENCH=OFF
cmake --build "$build" --target fuzz_ilb_load ilb_seeds ${TARVEX_JOBS:+-j "$TARVEX_JOBS"}

work=$build/fuzz
rm -rf "$work/seeds" "$work/artifacts"
mkdir -p "$work/seeds" "$work/corpus" "$work/artifacts"
"$build/tests/fuzz/ilb_seeds" "$work/seeds"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
"$build/tests/fuzz/fuzz_ilb_load" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" "$work/seeds" \
  2>&1 | tee "$work/fuzz.log" || status=$?

if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/artifacts")" ] ||
  grep -qE 'runtime error:|ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|ERROR: libFuzzer' "$work/fuzz.log"; then
  echo "fuzz: the library reader failed (exit $status); see $work/fuzz.log and $work/artifacts" >&2
  exit 1
fi
echo "fuzz: no failure in $seconds s"
