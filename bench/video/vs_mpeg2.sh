#!/usr/bin/env bash
# Whole-process decoding against libmpeg2 on the same footage at the same
# rate: `vxm decode` of a 720x480 pan (bench/footage.sh) encoded with
# `vxm encode --bitrate 3000`, against `mpeg2dec -o pgmpipe` of the same
# frames encoded by mjpegtools' mpeg2enc capped at 3000 kbit/s. Both write
# their pictures into a file in memory. Runs alternate; the medians of the
# wall time and of the processor time (user + system) are printed per frame,
# with their ratios (below 1.0: VXM is faster). `vxm decode --threads 2`
# (luma drawn on a second thread) takes its turn in the same alternation.
#
#   bench/video/vs_mpeg2.sh [VXM_BINARY [RUNS [FOOTAGE.y4m]]]
#
# VEXO_BENCH_VERBOSE=1 also prints every run.
#
# mpeg2dec and mjpegtools are benchmark-only dependencies, installed here when
# missing. VEXO_BENCH_DIR keeps the encoded clips between runs.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
default=$here/../../build/bin/vxm
[ -x "$default" ] || default=$here/../../build/tools/vxm/vxm
vxm=$(realpath "${1:-$default}")
runs=${2:-9}
footage=${3:-}

need=()
command -v mpeg2dec > /dev/null || need+=(mpeg2dec)
command -v mpeg2enc > /dev/null || need+=(mjpegtools)
if ((${#need[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" > /dev/null
fi

memory=/dev/shm
[ -d "$memory" ] && [ -w "$memory" ] || memory=${TMPDIR:-/tmp}
work=${VEXO_BENCH_DIR:-}
if [ -z "$work" ]; then
  work=$(mktemp -d "$memory/vexo-vs-mpeg2.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
out=$(mktemp "$memory/vexo-vs-mpeg2-out.XXXXXX")
trap 'rm -f "$out"; [ -n "${VEXO_BENCH_DIR:-}" ] || rm -rf "$work"' EXIT

if [ -z "$footage" ]; then
  footage=$work/footage.y4m
  [ -s "$footage" ] || "$here/../footage.sh" "$footage" 90 720 480 30
fi
# Frames of the footage: its size after the header line over the frame size.
read -r w h < <(head -n 1 "$footage" | sed -E 's/.* W([0-9]+) H([0-9]+) .*/\1 \2/')
header=$(head -n 1 "$footage" | wc -c)
frames=$((($(stat -c %s "$footage") - header) / (6 + w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2))))
[ -s "$work/clip.vxm" ] || nice -n 10 "$vxm" encode "$footage" --bitrate 3000 -o "$work/clip.vxm" > /dev/null
# mpeg2enc's -b is a ceiling; -q 2 lets it spend about as much as the cap.
[ -s "$work/clip.m2v" ] || nice -n 10 mpeg2enc -f 3 -q 2 -b 3000 -o "$work/clip.m2v" < "$footage" > /dev/null 2>&1

# Prints "wall cpu" in seconds for one run of the command.
timed() {
  local TIMEFORMAT='%3R %3U %3S' t
  t=$({ time "$@" > "$out" 2> /dev/null; } 2>&1)
  awk '{ printf "%s %.3f\n", $1, $2 + $3 }' <<< "$t"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

vxm_times=() two_times=() mpeg_times=()
for ((r = 0; r < runs; ++r)); do
  # Rotate which goes first, so none always meets a warmer machine.
  for ((k = 0; k < 3; ++k)); do
    case $(((r + k) % 3)) in
      0) vxm_times+=("$(timed "$vxm" decode "$work/clip.vxm" -o "$out.yuv")") ;;
      1) two_times+=("$(timed "$vxm" decode "$work/clip.vxm" -o "$out.yuv" --threads 2)") ;;
      2) mpeg_times+=("$(timed mpeg2dec -o pgmpipe "$work/clip.m2v")") ;;
    esac
    rm -f "$out.yuv"
  done
done
if [ -n "${VEXO_BENCH_VERBOSE:-}" ]; then  # each run's "wall cpu" seconds
  for ((r = 0; r < runs; ++r)); do
    echo "run $r: vxm ${vxm_times[r]}, vxm --threads 2 ${two_times[r]}, mpeg2dec ${mpeg_times[r]}" >&2
  done
fi
column() { printf '%s\n' "${@:2}" | cut -d' ' -f"$1" | median; }
vw=$(column 1 "${vxm_times[@]}") vc=$(column 2 "${vxm_times[@]}")
tw=$(column 1 "${two_times[@]}") tc=$(column 2 "${two_times[@]}")
mw=$(column 1 "${mpeg_times[@]}") mc=$(column 2 "${mpeg_times[@]}")
awk -v f="$frames" -v vw="$vw" -v vc="$vc" -v tw="$tw" -v tc="$tc" -v mw="$mw" -v mc="$mc" -v runs="$runs" \
  -v w="$w" -v h="$h" -v vb="$(stat -c %s "$work/clip.vxm")" -v mb="$(stat -c %s "$work/clip.m2v")" 'BEGIN {
  printf "%d frames %dx%d, medians of %d alternating runs\n", f, w, h, runs
  printf "vxm decode:   %7d bytes, wall %.3f ms/frame, cpu %.3f ms/frame\n", vb, 1000 * vw / f, 1000 * vc / f
  printf "  --threads 2:         wall %.3f ms/frame, cpu %.3f ms/frame\n", 1000 * tw / f, 1000 * tc / f
  printf "mpeg2dec:     %7d bytes, wall %.3f ms/frame, cpu %.3f ms/frame\n", mb, 1000 * mw / f, 1000 * mc / f
  printf "ratio vxm/libmpeg2: wall %.2f, cpu %.2f\n", vw / mw, vc / mc
  printf "ratio vxm --threads 2/libmpeg2: wall %.2f, cpu %.2f\n", tw / mw, tc / mc
}'
