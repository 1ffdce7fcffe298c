#!/usr/bin/env bash
# Plays the 720x480 30 fps demo movie with its music under a virtual X
# server (1024x768x24) with SDL's disk sound driver, RUNS times, and reports
# for each run what VEXOPLAY_BENCH=1 makes the player print (start to first
# frame, open to first frame, skipped copies, sound skips) and the CPU the
# player used while playing (user + system over wall time).
# Then runs the A/V drift benchmark on the test back-ends if it was built.
# Usage: bench/player/run.sh [BUILD_DIR] [RUNS] [SWITCHES...]
#   default: build 3, windowed (no switches); e.g. run.sh build 3 /r /c
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
runs=${2:-3}
shift 2 2>/dev/null || shift $#
demo=$build/player/demo/demo.vxm
if [ ! -f "$demo" ]; then
  echo "encoding the demo movie (takes minutes)..."
  cmake --build "$build" -j 2 --target vexoplay_demo >/dev/null
fi
cmake --build "$build" -j 2 --target vexoplay >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "demo: $(stat -c %s "$demo") bytes; switches: ${*:-none}"
for run in $(seq 1 "$runs"); do
  VEXOPLAY_BENCH=1 VEXOPLAY_DIALOGS=stderr SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/sound.raw" \
    XDG_CONFIG_HOME="$work/config" \
    xvfb-run -a -s "-screen 0 1024x768x24 -noreset" \
    /usr/bin/time -f "cpu %U %S %e" -o "$work/time" "$build/bin/vexoplay" "$@" "$demo" 2>"$work/err" >/dev/null ||
    { echo "run $run failed:"; cat "$work/err"; exit 1; }
  figures=$(grep -o 'vexoplay bench: .*' "$work/err" | sed 's/^vexoplay bench: //')
  read -r _ user sys wall <"$work/time"
  cpu=$(awk -v u="$user" -v s="$sys" -v w="$wall" 'BEGIN { printf "%.2f s / %.2f s wall (%.1f %% of a core)", u + s, w, 100 * (u + s) / w }')
  echo "run $run: $figures; cpu $cpu"
done

if [ -x "$build/bin/player_bench" ]; then
  "$build/bin/player_bench" --benchmark_filter=AvDrift
fi
