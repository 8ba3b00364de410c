#!/usr/bin/env bash
# Sets up, builds and starts the desktop application.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
"$root/scripts/setup.sh" "$build"
cmake --build "$build"
if [ -x "$build/app/tarvex" ]; then
  exec "$build/app/tarvex" "$@"
else
  echo "Built without the desktop application (TARVEX_APP=OFF): nothing to start."
fi
