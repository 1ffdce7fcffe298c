#!/usr/bin/env bash
# The Windows stage of CI: cross-builds (tools/windows.sh), then runs under
# Wine, in a fresh prefix inside the build folder, every unit-test executable
# that needs no window or sound, and compares vxm.exe with the Linux vxm on
# the fixture movies (every revision, alpha, grey, sound, damaged and cut
# ones): the same text, exit codes, decoded pictures and WAV bytes, and the
# same movies when both encode.
# Usage: tools/test-windows.sh [WINDOWS_BUILD_DIR] [LINUX_BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(realpath -m "${1:-build-windows}")
linux_build=$(realpath -m "${2:-build}")
start=$SECONDS
stamp() { echo "== windows: $1 at $((SECONDS - start)) s"; }

lin=$linux_build/bin/vxm
if [ ! -x "$lin" ]; then
  cmake -S . -B "$linux_build" -G Ninja >/dev/null
  cmake --build "$linux_build" --target vxm
fi
# The Linux vxm makes the closing card that vexoplay.exe embeds.
bash tools/windows.sh "$build" -DVEXO_HOST_VXM="$lin"
stamp "cross build"
win=$build/bin/vxm.exe

# Wine's state stays in the build folder; no window or sound is needed.
work=$build/wine
rm -rf "$work"
mkdir -p "$work/home" "$work/run"
export HOME=$work/home WINEPREFIX=$work/prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() { wineserver -k 2>/dev/null || true; }
trap cleanup EXIT
# One server for the set-up and every run below, kept up between them: each
# program start then takes a fraction of a second.
mkdir -p "$WINEPREFIX"
wineserver -p 60
wineboot --init >/dev/null 2>&1
stamp "fresh prefix"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# ---- unit tests: every test executable the cross build made
mapfile -t tests < <(find "$build/bin" -name '*_tests.exe' | sort)
((${#tests[@]})) || fail "no test executables in $build/bin"
for t in "${tests[@]}"; do
  name=$(basename "$t" .exe)
  if (cd "$(dirname "$t")" && timeout 600 wine "$t" --gtest_brief=1) >"$work/$name.log" 2>&1; then
    skipped=$(grep -o 'SKIPPED \] [0-9]* tests\?' "$work/$name.log" | grep -o '[0-9]*' || true)
    echo "ok   $name ($(grep -o 'PASSED  \] [0-9]* tests\?' "$work/$name.log" | grep -o '[0-9]* tests\?')${skipped:+, $skipped skipped})"
  else
    fail "$name"
    grep -E '^\[  FAILED|Failure|error' "$work/$name.log" | head -20 || tail -5 "$work/$name.log"
  fi
done
stamp "unit tests"

# ---- vxm.exe against vxm
cd "$work/run"
# Fixture movies: each revision, grey, alpha, sound, made by the Linux vxm;
# vxm.exe must make the very same files.
"$lin" demogen clip --size 72x40 --seconds 1 --y4m clip.y4m --wav clip.wav >/dev/null
"$lin" demogen clip --size 72x40 --seconds 1 --no-sound --y4m mask.y4m >/dev/null
encodes=(
  "rev-f|--revision f --audio clip.wav"
  "rev-g|--revision g --audio clip.wav"
  "rev-h|--revision h"
  "rev-i|--revision i --audio clip.wav --quality 40"
  "grey|--gray --audio clip.wav"
  "alpha|--alpha mask.y4m"
  "scaled|--scale-mode 3 --key-interval 4"
)
movies=()
for entry in "${encodes[@]}"; do
  name=${entry%%|*}
  read -ra options <<<"${entry#*|}"
  "$lin" encode clip.y4m "${options[@]}" -o "$name.vxm" >/dev/null
  wine "$win" encode clip.y4m "${options[@]}" -o "$name-win.vxm" >/dev/null || fail "vxm.exe encode $name"
  cmp -s "$name.vxm" "$name-win.vxm" || fail "vxm.exe encode $name: a different movie"
  movies+=("$name.vxm")
done
# Inputs whose names hold a space and an accent (UTF-8 on Linux, UTF-16 for Windows).
accented=$'clip \xc3\xa9'
cp clip.y4m "$accented.y4m"
cp clip.wav "$accented.wav"
wine "$win" encode "$accented.y4m" --revision f --audio "$accented.wav" -o accented-win.vxm >/dev/null ||
  fail "vxm.exe encode from accented names"
cmp -s rev-f.vxm accented-win.vxm || fail "vxm.exe encode from accented names: a different movie"
"$lin" demogen clip --size 48x32 --seconds 0.5 -o demogen.vxm >/dev/null
wine "$win" demogen clip --size 48x32 --seconds 0.5 -o demogen-win.vxm >/dev/null || fail "vxm.exe demogen"
cmp -s demogen.vxm demogen-win.vxm || fail "vxm.exe demogen: a different movie"
movies+=(demogen.vxm)
# The project's own fixtures (the fuzzing seeds and regressions).
for f in "$root"/tests/fuzz/corpus/container/* "$root"/tests/fuzz/regressions/container/*; do
  cp "$f" "fixture-$(basename "$f").vxm"
  movies+=("fixture-$(basename "$f").vxm")
done
# Damaged copies: bytes flipped after the header, and a movie cut short.
inverse=$(printf '\\%03o' $(seq 255 -1 0))
for m in rev-i grey alpha; do
  { head -c 300 "$m.vxm"; tail -c +301 "$m.vxm" | LC_ALL=C tr '\000-\377' "$inverse"; } >"damaged-$m.vxm"
  head -c $(($(stat -c %s "$m.vxm") * 2 / 3)) "$m.vxm" >"cut-$m.vxm"
  movies+=("damaged-$m.vxm" "cut-$m.vxm")
done
# A name with spaces and letters outside ASCII.
folder=$'f\xc3\xbcr alle'
mkdir -p "$folder"
cp rev-i.vxm "$folder/"$'film \xc3\xa9t\xc3\xa9 \xe5\x8b\x95.vxm'
movies+=("$folder/"$'film \xc3\xa9t\xc3\xa9 \xe5\x8b\x95.vxm')

# Runs one vxm command on both sides; stdout, stderr and exit code must match.
compare() {
  local label=$1
  shift
  local a b
  "$lin" "$@" >lin.out 2>lin.err && a=0 || a=$?
  wine "$win" "$@" >win.out 2>win.err && b=0 || b=$?
  if [ "$a" != "$b" ] || ! cmp -s lin.out win.out || ! cmp -s lin.err win.err; then
    fail "$label: vxm $* (exit $a / $b)"
    diff lin.out win.out | head -5 || true
    diff lin.err win.err | head -5 || true
    return 1
  fi
}
# Decodes movie m into OUT.ext on both sides (the Windows name holds a
# space and an accent), runs times over, and compares exit codes and bytes.
outputs=0
decode_both() {
  local m=$1 ext=$2 runs=$3
  shift 3
  local winout="win $ext "$'\xc3\xa9'".$ext" a b run
  for ((run = 0; run < runs; ++run)); do
    "$lin" decode "$m" -o "lin.$ext" "$@" >/dev/null 2>&1 && a=0 || a=$?
    wine "$win" decode "$m" -o "$winout" "$@" >/dev/null 2>&1 && b=0 || b=$?
  done
  if [ "$a" != "$b" ]; then
    fail "decode $m -o OUT.$ext $*: exit $a / $b"
  elif [ "$a" = 0 ]; then
    cmp -s "lin.$ext" "$winout" || fail "decode $m -o OUT.$ext $*: different bytes"
    outputs=$((outputs + 1))
  fi
  rm -f "lin.$ext" "$winout"
}
for m in "${movies[@]}"; do
  compare "info" info "$m" || true
  compare "inspect" inspect "$m" --json || true
  compare "md5" decode "$m" --md5 || true
  decode_both "$m" wav 2  # the second run replaces the first output
  decode_both "$m" y4m 1
  decode_both "$m" png 1
  decode_both "$m" raw 1 --surface rgb565
  decode_both "$m" raw 1 --surface argb32 --no-simd
done
# A PNG per frame, named from a pattern.
accent=$'\xc3\xa9'
"$lin" decode "${movies[0]}" -o "lin%02d.png" --frames 3 >/dev/null 2>&1 || fail "decode -o lin%02d.png"
wine "$win" decode "${movies[0]}" -o "win %02d $accent.png" --frames 3 >/dev/null 2>&1 ||
  fail "vxm.exe decode -o 'win %02d $accent.png'"
for n in 01 02 03; do
  if cmp -s "lin$n.png" "win $n $accent.png"; then outputs=$((outputs + 1)); else fail "PNG sequence, frame $n"; fi
  rm -f "lin$n.png" "win $n $accent.png"
done
echo "compared vxm.exe with vxm on ${#movies[@]} movies: info, inspect, MD5s, $outputs decoded files"
leftovers=$(find . -name '*.tmp*' | head -3)
[ -z "$leftovers" ] || fail "temporary files left behind: $leftovers"
stamp "vxm.exe against vxm"

# Decoding speed under Wine beside Linux, on the same movie (reported, not asserted).
"$lin" demogen clip --size 320x240 --seconds 4 -o speed.vxm >/dev/null
t0=$(date +%s%N)
"$lin" decode speed.vxm --md5 >speed.txt
t1=$(date +%s%N)
wine "$win" decode speed.vxm --md5 >/dev/null
t2=$(date +%s%N)
echo "decode speed, 320x240, $(grep -c '^frame' speed.txt) frames with sound:" \
  "vxm $(((t1 - t0) / 1000000)) ms, vxm.exe under Wine $(((t2 - t1) / 1000000)) ms"

# The fuzzing corpus through standard input as a pipe (its replay is one of the unit tests above).
bash "$root/tools/test-windows-fuzz.sh" "$lin" "$win" || fail "standard input (tools/test-windows-fuzz.sh)"

# The player's stage: sound, and later pictures, through the Win32 back-ends.
bash "$root/tools/test-windows-player.sh" "$build" "$linux_build" || fail "the player stage (tools/test-windows-player.sh)"

if ((failures)); then
  echo "windows: $failures failure(s)"
  exit 1
fi
stamp "windows stage passed"
