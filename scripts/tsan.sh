#!/usr/bin/env bash
# Builds one test program with ThreadSanitizer (clang) and runs it.
# Usage: scripts/tsan.sh BUILD_DIR TARGET [GTEST_FILTER]
#   TARGET: tarvex_app_tests or tarvex_engine_tests; GTEST_FILTER defaults to '*'.
# Exits non-zero on a failed test or any race report. Qt and the system
# libraries are not built with the sanitizer: tests/tsan.supp names only what
# lies inside those libraries.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?build folder}
target=${2:?test target}
filter=${3:-*}

"$root/scripts/setup.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="-fsanitize=thread" -DCMAKE_CXX_FLAGS="-fsanitize=thread" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DTARVEX_BENCH=OFF >/dev/null
cmake --build "$build" --target "$target"

export QT_QPA_PLATFORM=offscreen
export TSAN_OPTIONS="suppressions=$root/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
cd "$build"
"./tests/$target" --gtest_filter="$filter"
