#!/usr/bin/env bash
# Cross-builds the Windows executables (32-bit, MinGW-w64, statically linked)
# into BUILD_DIR (default build-windows/), installing what is missing first:
# the compiler, Wine to run the tests, and Xvfb for the player's
# window under Wine.
# Usage: tools/windows.sh [BUILD_DIR] [extra cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-windows}
shift || true

# No PulseAudio: in Debian 12 it depends on a general codec library, which
# the project installs nowhere (the sound tests use PipeWire instead). xwd
# (x11-apps) takes the player's screenshots, xwininfo (x11-utils) measures its window.
started=$SECONDS
bash tools/deps.sh g++-mingw-w64-i686 libz-mingw-w64-dev googletest wine wine32:i386 xvfb xauth x11-apps x11-utils cmake ninja-build
((SECONDS - started < 5)) || echo "windows.sh: packages installed in $((SECONDS - started)) s"

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# The toolchain is read only when the build folder is first configured.
toolchain=()
[ -f "$build/CMakeCache.txt" ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-i686.cmake")
cmake -S . -B "$build" -G Ninja "${toolchain[@]}" -DVEXO_WERROR=ON "${launcher[@]}" "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
