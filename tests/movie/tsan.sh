#!/bin/bash
# Builds the engine's and the library's tests with ThreadSanitizer in a build
# folder of their own and runs them. Usage: tests/movie/tsan.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-movie-tsan}"
cd "$root"
cmake --preset tsan -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target movie_tests lib_tests vxm vxm_shared vxm_static -j2
# The sanitizer's options are the tsan test preset's.
ctest --preset tsan --test-dir "$build" -L '^(movie|lib)$' -j2
