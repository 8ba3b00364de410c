#!/usr/bin/env bash
# Builds with ThreadSanitizer and runs the tests whose names match a pattern.
# Usage: scripts/tsan.sh BUILD_DIR [TEST_REGEX [cmake options]]
#   scripts/tsan.sh build-tsan 'Thread|Pool|Compare|Identify|Build|Locate' -DTARVEX_APP=OFF
#   scripts/tsan.sh build-tsan-app 'Build(Dialog|Worker)'
# TEST_REGEX is given to ctest -R (empty: every test). Jobs follow
# CMAKE_BUILD_PARALLEL_LEVEL (default 3) for both the build and ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?build folder}
regex=${2:-}
[ $# -gt 0 ] && shift
[ $# -gt 0 ] && shift
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-3}
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs
"$root/scripts/setup.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEX_BENCH=OFF \
  "-DCMAKE_CXX_FLAGS=-fsanitize=thread -fno-omit-frame-pointer" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread" "$@"
cmake --build "$build"
# A report fails the test; the libraries the sanitizer cannot see into
# (OpenCV, FFTW, Qt) are left to their own locks.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp ${TSAN_OPTIONS:-}"
cd "$build"
args=(--output-on-failure -j "$jobs")
[ -n "$regex" ] && args+=(-R "$regex")
# Newer kernels randomise more address bits than the sanitizer's memory map
# allows; running without address randomisation keeps it working there.
run=()
if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then run=(setarch "$(uname -m)" -R); fi
QT_QPA_PLATFORM=offscreen "${run[@]}" ctest "${args[@]}"
