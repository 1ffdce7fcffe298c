#!/usr/bin/env bash
# The decode benchmark on real footage: a 720x480 pan over a photograph
# (bench/footage.sh), encoded by `vxm encode --bitrate 3000`, decoded by
# video_bench, which prints the per-frame decode time (median, least
# disturbed tenth, mean), the cold 518,400-byte copy measured in the same run
# and their ratios, the mean of the frames larger than the mean frame beside
# that of the others, and the engine's wall time per frame with one and with
# two decoding threads.
#
#   bench/video/run.sh [BUILD_DIR [video_bench arguments...]]
#
# VEXO_BENCH_DIR keeps the footage and the clip between runs.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(realpath "${1:-$here/../../build}")
shift || true
work=${VEXO_BENCH_DIR:-}
if [ -z "$work" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
[ -s "$work/footage.y4m" ] || "$here/../footage.sh" "$work/footage.y4m" 90 720 480 30
# Programs sit in bin/ of the build or beside their sources' build folders.
find_program() { for p in "$build/bin/$1" "$build/$2/$1"; do [ -x "$p" ] && { echo "$p"; return; }; done; echo "no $1 in $build" >&2; exit 1; }
vxm=$(find_program vxm tools/vxm)
bench=$(find_program video_bench bench/video)
[ -s "$work/clip.vxm" ] || nice -n 10 "$vxm" encode "$work/footage.y4m" --bitrate 3000 -o "$work/clip.vxm" > /dev/null
VEXO_BENCH_CLIP="$work/clip.vxm" "$bench" "$@"
