#!/usr/bin/env bash
# Sets up, builds and runs every test: the test programs and the build-time
# checks, nothing else (the application, the benchmarks and the tools are
# built by scripts/run.sh, scripts/bench.sh or cmake --build BUILD_DIR).
# Usage: scripts/test.sh [BUILD_DIR [cmake options]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
[ $# -gt 0 ] && shift
"$root/scripts/setup.sh" "$build" "$@"
cmake --build "$build" --target tarvex_tests
cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)"
