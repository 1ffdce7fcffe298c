#!/usr/bin/env bash
# The library as a user gets it: installs the build into a temporary prefix,
# builds examples/vxm_to_y4m.c against the installed copy through pkg-config,
# shared and static, and checks that both decode a generated movie to the
# same bytes as `vxm decode`.
# Usage: installed_example.sh BUILD_DIR SOURCE_DIR VXM [EXTRA_CFLAGS...]
set -euo pipefail
trap 'echo "installed_example.sh: failed at line $LINENO" >&2' ERR
build=$1 source=$2 vxm=$3
shift 3
extra=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" --component libvxm >/dev/null
pc=$(find "$prefix" -name libvxm.pc | head -1)
export PKG_CONFIG_PATH=$(dirname "$pc")
test -f "$prefix/include/vxm/vxm.h"
pkg-config --exists libvxm
echo "pkg-config: $(pkg-config --modversion libvxm): $(pkg-config --cflags --libs libvxm)"

cc -std=c99 -Wall -Wextra -Werror "${extra[@]}" "$source/examples/vxm_to_y4m.c" \
  $(pkg-config --cflags --libs libvxm) -o "$work/to_y4m_shared"
libdir=$(pkg-config --variable=libdir libvxm)
cc -std=c99 -Wall -Wextra -Werror "${extra[@]}" "$source/examples/vxm_to_y4m.c" \
  $(pkg-config --cflags libvxm) "$libdir/libvxm.a" $(pkg-config --libs --static libvxm | sed 's/-lvxm//') \
  -o "$work/to_y4m_static"

"$vxm" demogen clip --size 96x64 --seconds 1 -o "$work/clip.vxm" >/dev/null
"$vxm" decode "$work/clip.vxm" -o "$work/expected.y4m" >/dev/null
LD_LIBRARY_PATH=$libdir "$work/to_y4m_shared" "$work/clip.vxm" "$work/shared.y4m"
"$work/to_y4m_static" "$work/clip.vxm" "$work/static.y4m"
cmp "$work/expected.y4m" "$work/shared.y4m"
cmp "$work/expected.y4m" "$work/static.y4m"
# The shared copy is the installed one, not the build's.
# (ldd's output is taken whole: grep -q leaving early would fail the pipe.)
linked=$(LD_LIBRARY_PATH=$libdir ldd "$work/to_y4m_shared")
grep -q "$libdir/libvxm.so" <<<"$linked"
# A file that is no movie gives the library's message and a failure.
echo "not a movie" > "$work/bad.vxm"
if LD_LIBRARY_PATH=$libdir "$work/to_y4m_shared" "$work/bad.vxm" "$work/bad.y4m" 2> "$work/err"; then
  echo "a bad movie was decoded"; exit 1
fi
grep -q "Not a Vexo file." "$work/err"
echo "installed example: shared and static copies decode $(stat -c %s "$work/expected.y4m") bytes as vxm decode does"
