#!/bin/bash
# vxm decode end to end: a generated clip decodes whole; the per-frame MD5s
# printed equal md5sum of the raw frames written; Y4M carries the header's
# size and rate; --start/--frames pick the same frames; --threads 2 decodes
# the same; damage is reported.
set -euo pipefail
vxm=$(realpath "$1")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
"$vxm" demogen clip --size 40x30 --seconds 0.4 --no-sound -o clip.vxm > /dev/null
"$vxm" decode clip.vxm -o out.yuv --md5 > md5.txt
grep -q '^12 frames decoded, 0 damaged$' md5.txt || { cat md5.txt; exit 1; }
frame=$((40 * 30 + 2 * 20 * 15))
[ "$(stat -c %s out.yuv)" -eq $((12 * frame)) ] || { echo "raw size"; exit 1; }
for n in 1 7 12; do
  want=$(grep "^frame $n md5 " md5.txt | cut -d' ' -f4)
  got=$(dd if=out.yuv bs=$frame skip=$((n - 1)) count=1 status=none | md5sum | cut -d' ' -f1)
  [ "$want" = "$got" ] || { echo "frame $n: printed $want, file $got"; exit 1; }
done
"$vxm" decode clip.vxm -o out.y4m > /dev/null
head -n 1 out.y4m | grep -q '^YUV4MPEG2 W40 H30 F' || { head -c 80 out.y4m; exit 1; }
"$vxm" decode clip.vxm --md5 --start 5 --frames 2 > part.txt
diff <(grep '^frame' part.txt) <(grep -E '^frame (5|6) ' md5.txt)
# A second decoding thread gives the same frames; only 1 or 2 are taken.
"$vxm" decode clip.vxm --md5 --threads 2 > two.txt
diff md5.txt two.txt
if "$vxm" decode clip.vxm --md5 --threads 3 > /dev/null 2>&1; then echo "--threads 3 taken"; exit 1; fi
# Flipped bytes in the frame data are reported as damage, never a crash.
inverse=$(printf '\\%03o' $(seq 255 -1 0))
{ head -c 400 clip.vxm; tail -c +401 clip.vxm | LC_ALL=C tr '\000-\377' "$inverse"; } > bad.vxm
"$vxm" decode bad.vxm -o bad.yuv > bad.txt || true
grep -q '^frame [0-9]*: damaged$' bad.txt || { cat bad.txt; exit 1; }
echo "vxm decode: ok"
