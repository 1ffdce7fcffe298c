#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# Usage: tools/test.sh [--preset NAME] [BUILD_DIR] [extra cmake options...]
# NAME is a configure and test preset of CMakePresets.json (release, asan,
# tsan); the default is release.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=release
if [ "${1:-}" = "--preset" ]; then
  preset=$2
  shift 2
fi
build=${1:-build}
shift || true
bash tools/deps.sh
cmake --preset "$preset" -S . -B "$build" "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
# Display tests need an X server: run the whole suite inside a virtual one,
# which must not reset when its last client leaves (it refuses connections
# while it resets, and the tests connect one after another).
xvfb-run -a -s "-screen 0 1024x768x24 -noreset" \
  ctest --preset "$preset" --test-dir "$build" -j "$(nproc)"
