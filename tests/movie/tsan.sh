#!/bin/bash
# Builds the engine's tests with ThreadSanitizer in a build folder of their
# own and runs them. Usage: tests/movie/tsan.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-movie-tsan}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXO_TSAN=ON -DVEXO_BENCH=OFF \
  -DVEXO_WERROR=ON >/dev/null
cmake --build "$build" --target movie_tests -j2
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$build/bin/movie_tests"
