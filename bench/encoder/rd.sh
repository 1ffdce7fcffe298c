#!/usr/bin/env bash
# Rate-distortion benchmark of `vxm encode --bitrate` against mjpegtools'
# mpeg2enc (MPEG-2, GOP 15 with two B-frames, -q 2 -4 1 -2 1) on the same
# clip at the same rates; both decoded (vxm decode, mpeg2dec) and measured the
# same way: PSNR-Y, the mean of every frame's, over the visible picture.
#
#   bench/encoder/rd.sh [--clip GreenMeadow|Garden|...|demo] [--frames N]
#                       [--rates "1000 2000 3000 5000"] [--vxm "EXTRA ARGS"]
#                       [--vxm-binary PATH]
#                       [--build DIR] [--keep DIR]
#
# --keep DIR keeps the clip and the MPEG-2 results there, and a later run with
# the same DIR reuses them (only VXM is encoded again): for trying changes.
#
# Prints one row per rate (achieved kbit/s, PSNR-Y, encoder fps by CPU time
# and by wall time for both), then the BD-rate of VXM against MPEG-2
# (negative: VXM needs fewer bits for the same PSNR) and the speed ratio.
# The clip comes from bench/encoder/footage.sh (a photograph of Debian's
# mate-backgrounds), or `vxm demogen` for --clip demo. mjpegtools and
# mpeg2dec are installed when missing (benchmark-only dependencies).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
clip=GreenMeadow; frames=300; rates="1000 2000 3000 5000"; extra=""; build="$root/build"; keep=""; vxmBinary=""
while (($#)); do
  case "$1" in
    --clip) clip=$2; shift 2 ;;
    --frames) frames=$2; shift 2 ;;
    --rates) rates=$2; shift 2 ;;
    --vxm) extra=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    --vxm-binary) vxmBinary=$2; shift 2 ;;
    *) echo "rd.sh: unknown option $1" >&2; exit 1 ;;
  esac
done

need=()
command -v mpeg2enc >/dev/null || need+=(mjpegtools)
command -v mpeg2dec >/dev/null || need+=(mpeg2dec)
if ((${#need[@]})); then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j2 --target vxm footage >/dev/null
vxm=${vxmBinary:-$build/bin/vxm}
footage="$build/bin/footage"

work=${keep:-$(mktemp -d)}
mkdir -p "$work"
[ -n "$keep" ] || trap 'rm -rf "$work"' EXIT
src="$work/clip.y4m"
if [ -f "$src" ] && [ -f "$work/clip.id" ] && [ "$(cat "$work/clip.id")" = "$clip $frames" ]; then
  :
elif [ "$clip" = demo ]; then
  "$vxm" demogen demo --y4m "$work/demo.y4m" >/dev/null
  # The first N frames only.
  header=$(head -n1 "$work/demo.y4m")
  frameBytes=$((6 + 720 * 480 * 3 / 2))
  { echo "$header"; dd if="$work/demo.y4m" bs=1M iflag=skip_bytes,count_bytes skip=$((${#header} + 1)) \
      count=$((frameBytes * frames)) status=none; } > "$src"
  rm -f "$work/demo.y4m"
else
  "$here/footage.sh" "$src" --photo "$clip" --frames "$frames" --build "$build"
fi
header=$(head -n1 "$src")
echo "$clip $frames" > "$work/clip.id"
count=$(( ($(stat -c %s "$src") - ${#header} - 1) / (6 + 720 * 480 * 3 / 2) ))
seconds=$(awk -v n="$count" 'BEGIN { printf "%.6f", n / 30 }')

# Runs a command, leaving its CPU seconds (user + system) and wall seconds
# in $cpu and $wall.
measure() {
  local t0 t1 c0 c1
  c0=$(awk '{ print $14 + $15 + $16 + $17 }' /proc/$$/stat)
  t0=$(date +%s.%N)
  "$@"
  t1=$(date +%s.%N)
  c1=$(awk '{ print $14 + $15 + $16 + $17 }' /proc/$$/stat)
  cpu=$(awk -v a="$c0" -v b="$c1" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", (b - a) / hz }')
  wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }')
}
fps() { awk -v n="$count" -v s="$1" 'BEGIN { printf "%.1f", (s > 0) ? n / s : 0 }'; }
kbps() { awk -v b="$1" -v s="$seconds" 'BEGIN { printf "%.0f", b * 8 / s / 1000 }'; }

echo "clip: $clip, $count frames 720x480 30 fps; vxm encode --bitrate K $extra; mpeg2enc -f 3 -b K -q 2 -4 1 -2 1 -g 15 -G 15 -R 2"
printf '| target kbit/s | VXM kbit/s | VXM PSNR-Y | MPEG-2 kbit/s | MPEG-2 PSNR-Y | gap dB | VXM fps cpu/wall | MPEG-2 fps cpu/wall |\n'
printf '|---|---|---|---|---|---|---|---|\n'
vxmPoints=(); m2Points=(); vxmCpu=0; m2Cpu=0
for k in $rates; do
  # shellcheck disable=SC2086
  measure "$vxm" encode "$src" --bitrate "$k" $extra -o "$work/v.vxm" >/dev/null
  vCpu=$cpu; vWall=$wall
  "$vxm" decode "$work/v.vxm" -o "$work/v.y4m" >/dev/null
  vBytes=$(stat -c %s "$work/v.vxm")
  vPsnr=$("$footage" psnr "$src" "$work/v.y4m" | awk '{ print $4 }')
  if [ -f "$work/mpeg2-$k.txt" ]; then
    read -r mCpu mWall mBytes mPsnr < "$work/mpeg2-$k.txt"
  else
    measure sh -c "mpeg2enc -f 3 -b $k -q 2 -4 1 -2 1 -g 15 -G 15 -R 2 -I 0 -o '$work/m.m2v' < '$src' 2>/dev/null"
    mCpu=$cpu; mWall=$wall
    mpeg2dec -o pgmpipe "$work/m.m2v" > "$work/m.pgm" 2>/dev/null
    mBytes=$(stat -c %s "$work/m.m2v")
    mPsnr=$("$footage" psnr "$src" "$work/m.pgm" | awk '{ print $4 }')
    echo "$mCpu $mWall $mBytes $mPsnr" > "$work/mpeg2-$k.txt"
  fi
  rm -f "$work/v.y4m" "$work/m.pgm"
  vK=$(kbps "$vBytes"); mK=$(kbps "$mBytes")
  gap=$(awk -v a="$vPsnr" -v b="$mPsnr" 'BEGIN { printf "%+.2f", a - b }')
  printf '| %s | %s | %.2f | %s | %.2f | %s | %s / %s | %s / %s |\n' "$k" "$vK" "$vPsnr" "$mK" "$mPsnr" "$gap" \
    "$(fps "$vCpu")" "$(fps "$vWall")" "$(fps "$mCpu")" "$(fps "$mWall")"
  vxmPoints+=("$vK" "$vPsnr"); m2Points+=("$mK" "$mPsnr")
  vxmCpu=$(awk -v a="$vxmCpu" -v b="$vCpu" 'BEGIN { print a + b }')
  m2Cpu=$(awk -v a="$m2Cpu" -v b="$mCpu" 'BEGIN { print a + b }')
done
echo "VXM against MPEG-2 (anchor):"
"$footage" bdrate "${m2Points[@]}" -- "${vxmPoints[@]}"
awk -v a="$m2Cpu" -v b="$vxmCpu" 'BEGIN { printf "speed: VXM encodes %.2fx as fast as mpeg2enc (CPU time, all rates)\n", (b > 0) ? a / b : 0 }'
