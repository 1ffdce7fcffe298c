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
# the project installs nowhere; nothing in the Windows tests plays sound yet.
packages=(g++-mingw-w64-i686 googletest wine wine32:i386 xvfb xauth cmake ninja-build)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  # Wine runs the 32-bit executables, so its i386 libraries are needed.
  dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
  started=$SECONDS
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  echo "windows.sh: installed ${missing[*]} in $((SECONDS - started)) s"
fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# The toolchain is read only when the build folder is first configured.
toolchain=()
[ -f "$build/CMakeCache.txt" ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-i686.cmake")
cmake -S . -B "$build" -G Ninja "${toolchain[@]}" -DVEXO_WERROR=ON "${launcher[@]}" "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
