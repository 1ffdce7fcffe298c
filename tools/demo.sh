#!/usr/bin/env bash
# Installs what is missing, builds the player and the demo movie, and plays
# it: a copy of the player with the movie appended, which plays it full
# screen with its music, then shows the closing card.
# Usage: tools/demo.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bash tools/deps.sh
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j "$(nproc)" --target vexoplay_demo
exec "$build/vexoplay-demo"
