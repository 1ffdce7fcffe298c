#!/usr/bin/env bash
# Makes a real-footage test clip: a camera pan and zoom over a photograph
# shipped in a Debian wallpaper package (mate-backgrounds: camera pictures),
# then a textured disc crossing the picture; YUV4MPEG2 4:2:0, 30 fps.
#
#   bench/encoder/footage.sh OUT.y4m [--photo NAME|PATH.jpg] [--frames N]
#                            [--size WxH] [--build DIR]
#
# NAME is a picture of /usr/share/backgrounds/mate/nature (GreenMeadow, Garden,
# Dune, ...; default GreenMeadow: grass, fine texture everywhere). The clip is
# the same bytes on every run. Installs mate-backgrounds and
# libjpeg-turbo-progs (benchmark-only) when missing and builds the `footage`
# tool in DIR (default build/ of this tree; without a configured build it is
# compiled on its own, it needs only the standard library).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=""; photo=GreenMeadow; frames=300; size=720x480; build="$root/build"
while (($#)); do
  case "$1" in
    --photo) photo=$2; shift 2 ;;
    --frames) frames=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    -*) echo "footage.sh: unknown option $1" >&2; exit 1 ;;
    *) out=$1; shift ;;
  esac
done
[ -n "$out" ] || { echo "usage: footage.sh OUT.y4m [--photo NAME|PATH] [--frames N] [--size WxH] [--build DIR]" >&2; exit 1; }

need=()
[ -d /usr/share/backgrounds/mate/nature ] || need+=(mate-backgrounds)
command -v djpeg >/dev/null || need+=(libjpeg-turbo-progs)
if ((${#need[@]})); then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

case "$photo" in
  */*) jpeg=$photo ;;
  *) jpeg=/usr/share/backgrounds/mate/nature/$photo.jpg ;;
esac
[ -f "$jpeg" ] || { echo "footage.sh: no photograph $jpeg" >&2; exit 1; }

tool="$build/bin/footage"
if [ ! -x "$tool" ] || [ "$here/footage.cpp" -nt "$tool" ]; then
  if [ -f "$build/build.ninja" ] && cmake --build "$build" --target footage >/dev/null 2>&1; then :; else
    mkdir -p "$build/bin"
    c++ -O2 -std=c++20 -o "$tool" "$here/footage.cpp"
  fi
fi

ppm=$(mktemp --suffix=.ppm)
trap 'rm -f "$ppm"' EXIT
djpeg -pnm "$jpeg" > "$ppm"
"$tool" clip "$ppm" "$out" --frames "$frames" --width "${size%x*}" --height "${size#*x}"
