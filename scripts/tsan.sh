#!/usr/bin/env bash
# Builds with ThreadSanitizer (-DTARVEX_TSAN=ON) and runs tests under it.
# Usage: scripts/tsan.sh BUILD_DIR [-L LABEL | TEST_REGEX] [cmake options]
#   scripts/tsan.sh build-tsan -L threads       (what CI runs)
#   scripts/tsan.sh build-tsan 'Thread|Pool|Compare|Identify|Build|Locate' -DTARVEX_APP=OFF
#   scripts/tsan.sh build-tsan-app 'Build(Dialog|Worker)'
# -L LABEL is given to ctest -L, TEST_REGEX to ctest -R (empty: every test).
# With -L threads only the thread programs are built, otherwise every test
# program.
# Jobs follow CMAKE_BUILD_PARALLEL_LEVEL (default 3) for both the build and ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?build folder}
shift
select=()
target=tarvex_tests
if [ "${1:-}" = "-L" ]; then
  select=(-L "${2:?label}")
  [ "$2" = threads ] && target=tarvex_thread_tests
  shift 2
elif [ $# -gt 0 ]; then
  [ -n "$1" ] && select=(-R "$1")
  shift
fi
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-3}
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs
"$root/scripts/setup.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEX_BENCH=OFF -DTARVEX_TSAN=ON "$@"
cmake --build "$build" --target "$target"
# A report fails the test; the libraries the sanitizer cannot see into
# (OpenCV, FFTW, Qt) are left to their own locks. The shadow of freed memory
# is cleared in place rather than mapped afresh: the images' buffers come and
# go, and fresh mappings cost a page fault for every page touched again.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:clear_shadow_mmap_threshold=4294967296:suppressions=$root/tests/tsan.supp ${TSAN_OPTIONS:-}"
cd "$build"
args=(--output-on-failure -j "$jobs" "${select[@]}")
# Newer kernels randomise more address bits than the sanitizer's memory map
# allows; running without address randomisation keeps it working there.
run=()
if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then run=(setarch "$(uname -m)" -R); fi
QT_QPA_PLATFORM=offscreen "${run[@]}" ctest "${args[@]}"
