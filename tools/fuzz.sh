#!/bin/sh
# Runs one fuzz harness longer than CI does, from the committed corpus plus
# what earlier runs found (kept in build-fuzz-clang/corpus-NAME).
#   tools/fuzz.sh NAME SECONDS [extra libFuzzer options]
# NAME: container video audio engine command profile y4m wav io stdin_movie stdin_y4m
set -eu
if [ $# -lt 2 ]; then
  echo "usage: tools/fuzz.sh NAME SECONDS [libFuzzer options]" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
name=$1
seconds=$2
shift 2
build=${FUZZ_BUILD:-$root/build-fuzz-clang}
out=${FUZZ_OUT:-$build/findings}
(cd "$root" && cmake --preset fuzz -S "$root" -B "$build" >/dev/null)
cmake --build "$build" -j2 --target "fuzz_$name"
mkdir -p "$build/corpus-$name" "$out"
dict=""
[ -f "$root/tests/fuzz/dict/$name.dict" ] && dict="-dict=$root/tests/fuzz/dict/$name.dict"
# shellcheck disable=SC2086
exec "$build/bin/fuzz_$name" $dict -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=65536 -print_final_stats=1 -artifact_prefix="$out/$name-" "$@" \
  "$build/corpus-$name" "$root/tests/fuzz/corpus/$name" $(ls -d "$root/tests/fuzz/regressions/$name" 2>/dev/null)
