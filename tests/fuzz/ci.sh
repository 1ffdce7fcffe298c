#!/bin/sh
# Builds the libFuzzer harnesses with clang (ASan + UBSan + coverage) in their
# own build folder and runs each one from the committed corpus for a fixed
# budget. Exits non-zero when a harness finds a crash, leak, timeout or broken
# promise; the input is left in $FUZZ_OUT (default build-fuzz-clang/findings).
#   tests/fuzz/ci.sh [SECONDS_PER_HARNESS]   (default 30: 11 harnesses, 5.5 min of fuzzing)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-30}
build=${FUZZ_BUILD:-$root/build-fuzz-clang}
out=${FUZZ_OUT:-$build/findings}
harnesses="container video audio engine command profile y4m wav io stdin_movie stdin_y4m"

(cd "$root" && cmake --preset fuzz -S "$root" -B "$build" >/dev/null)
targets=""
for h in $harnesses; do targets="$targets fuzz_$h"; done
# shellcheck disable=SC2086
cmake --build "$build" -j2 --target $targets

mkdir -p "$out"
status=0
for h in $harnesses; do
  work="$build/corpus-$h"  # new inputs found on the way; the committed corpus stays untouched
  mkdir -p "$work"
  dict=""
  [ -f "$root/tests/fuzz/dict/$h.dict" ] && dict="-dict=$root/tests/fuzz/dict/$h.dict"
  echo "== fuzz_$h for ${seconds}s"
  # shellcheck disable=SC2086
  if ! "$build/bin/fuzz_$h" $dict -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=65536 -print_final_stats=1 -artifact_prefix="$out/$h-" \
      "$work" "$root/tests/fuzz/corpus/$h" $(ls -d "$root/tests/fuzz/regressions/$h" 2>/dev/null) >"$out/$h.log" 2>&1; then
    echo "fuzz_$h: FINDING (see $out/$h.log)"
    grep -E "ERROR|broken promise|SUMMARY|Test unit written" "$out/$h.log" | head -5
    status=1
  fi
  grep -E "stat::number_of_executed_units|stat::average_exec_per_sec|cov:" "$out/$h.log" | tail -3
done
exit $status
