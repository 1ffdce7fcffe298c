#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# Usage: tools/test.sh [BUILD_DIR] [extra cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
bash tools/deps.sh
cmake -S . -B "$build" -G Ninja -DVEXO_WERROR=ON "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
# Display tests need an X server: run the whole suite inside a virtual one.
xvfb-run -a -s "-screen 0 1024x768x24" \
  ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 600
