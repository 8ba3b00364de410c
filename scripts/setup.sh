#!/usr/bin/env bash
# Installs the Debian packages Tarvex needs (only those missing), then
# configures a build folder. Usage: scripts/setup.sh BUILD_DIR [cmake options]
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev
  libfftw3-dev qt6-base-dev fonts-liberation clang-format
  # CJK and full-width forms (file names, the load-failure message's colon),
  # which fontconfig falls back to.
  fonts-wqy-microhei
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?build folder}
shift
cmake -S "$root" -B "$build" -G Ninja "$@"
