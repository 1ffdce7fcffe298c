#!/usr/bin/env bash
# Real footage for the benchmarks: a pan over a photograph from a Debian
# wallpaper package, as YUV4MPEG2 4:2:0.
#
#   bench/footage.sh OUT.y4m [FRAMES [WIDTH HEIGHT [RATE]]]   (default 90 720 480 30)
#
# VEXO_FOOTAGE_PHOTO names another JPEG. The wallpaper package and libjpeg
# are benchmark-only dependencies, installed here when missing (as root or
# through sudo, without recommends).
set -euo pipefail
out=${1:?usage: bench/footage.sh OUT.y4m [FRAMES [WIDTH HEIGHT [RATE]]]}
frames=${2:-90}
width=${3:-720}
height=${4:-480}
rate=${5:-30}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
photo=${VEXO_FOOTAGE_PHOTO:-/usr/share/backgrounds/mate/nature/Wood.jpg}

need=()
[ -e "$photo" ] || [ -n "${VEXO_FOOTAGE_PHOTO:-}" ] || need+=(mate-backgrounds)
[ -e /usr/include/jpeglib.h ] || need+=(libjpeg-dev)
command -v c++ > /dev/null || need+=(g++)
if ((${#need[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" > /dev/null
fi

# The pan tool is built once per source change, beside the other build output.
tool_dir=${VEXO_FOOTAGE_TOOL_DIR:-${TMPDIR:-/tmp}/vexo-footage-$(id -u)}
mkdir -p "$tool_dir"
tool=$tool_dir/footage_pan
if [ ! -x "$tool" ] || [ "$here/footage_pan.cpp" -nt "$tool" ]; then
  c++ -O2 -std=c++20 -o "$tool.new" "$here/footage_pan.cpp" -ljpeg
  mv "$tool.new" "$tool"
fi
"$tool" "$photo" "$width" "$height" "$frames" "$rate" > "$out.part"
mv "$out.part" "$out"
