#!/usr/bin/env bash
# Part of the Windows stage, called by tools/test-windows.sh once Wine is set
# up: vxm.exe reads the fuzzing corpus from standard input as a pipe, as the
# Linux vxm does. Every stored movie, whole and cut short, through `info -`
# and `decode - --md5`; every stored Y4M stream through `encode -`. Both
# sides must give the same text, exit code and movie.
# Usage: tools/test-windows-fuzz.sh LINUX_VXM WINDOWS_VXM   (in a scratch folder)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lin=$1
win=$2
failures=0
runs=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Feeds file to both sides' standard input through a pipe and compares exit
# codes, error text and output; an argument OUT names a movie each side
# writes (lin.vxm, win.vxm), compared in place of the report (it holds a speed).
both() {
  local file=$1 a b
  shift
  cat "$file" | "$lin" "${@/#OUT/lin.vxm}" >lin.out 2>lin.err && a=0 || a=$?
  cat "$file" | wine "$win" "${@/#OUT/win.vxm}" >win.out 2>win.err && b=0 || b=$?
  runs=$((runs + 1))
  if [ "$a" != "$b" ] || ! cmp -s lin.err win.err; then
    fail "vxm $* < $(basename "$file") (exit $a / $b)"
    diff lin.err win.err | head -4 || true
  elif [[ " $* " == *" OUT "* ]]; then
    if [ -e lin.vxm ] || [ -e win.vxm ]; then
      cmp -s lin.vxm win.vxm || fail "vxm $* < $(basename "$file"): different movies"
    fi
  elif ! cmp -s lin.out win.out; then
    fail "vxm $* < $(basename "$file"): different output"
    diff lin.out win.out | head -4 || true
  fi
  rm -f lin.vxm win.vxm
}

# The harnesses' inputs begin with four bytes of choices; the rest is the stream.
for f in "$root"/tests/fuzz/corpus/container/* "$root"/tests/fuzz/regressions/container/*; do
  tail -c +5 "$f" >whole.vxm
  head -c $(($(stat -c %s whole.vxm) * 2 / 3)) whole.vxm >cut.vxm
  for m in whole.vxm cut.vxm; do
    both "$m" info -
    both "$m" decode - --md5
  done
done
for f in "$root"/tests/fuzz/corpus/stdin_y4m/*; do
  tail -c +5 "$f" >pictures.y4m
  head -c $(($(stat -c %s pictures.y4m) - 20)) pictures.y4m >cut.y4m
  both pictures.y4m encode - -o OUT
  both cut.y4m encode - -o OUT
done
echo "vxm.exe and vxm on standard input: $runs commands on the fuzzing corpus, $failures failure(s)"
((failures == 0))
