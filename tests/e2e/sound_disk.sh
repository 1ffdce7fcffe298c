#!/bin/bash
# vxm play --audio-only through SDL2 with the disk, dummy and a missing audio
# driver, for both sound outputs. Under the disk driver the file must hold,
# after the device's leading silence, the primed chunks (4 looping-buffer
# chunks, 8 headers) byte for byte as the audio decoder gives them straight
# from the packets (vxm play --pcm). Without a driver the command fails with
# the reason.
# Usage: sound_disk.sh VXM
set -euo pipefail
vxm="$(realpath "$1")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }
# Offset of the first nonzero byte of a file (its size when there is none).
# (awk reads to the end: an early exit would fail the pipe under pipefail.)
first_sound() { od -An -v -tu1 -w1 "$1" | awk '!found && $1 != 0 { print NR - 1; found = 1 } END { if (!found) print NR }'; }
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

"$vxm" demogen clip --size 64x48 --seconds 1.5 -o clip.vxm > /dev/null
"$vxm" play clip.vxm --pcm ref.raw > /dev/null

for model in looping headers; do
  option=""; primed=4
  if [ "$model" = headers ]; then option="--waveout"; primed=8; fi

  # Disk driver: the primed chunks after the leading silence.
  SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/disk.raw" "$vxm" play clip.vxm --audio-only $option \
    > out.txt 2> err.txt || fail "$model: disk run failed: $(cat err.txt)"
  chunk=$(sed -n 's/.*chunk \([0-9]*\) bytes.*/\1/p' out.txt)
  [ -n "$chunk" ] || fail "$model: no sound opened under the disk driver: $(cat out.txt)"
  grep -q "^frames " out.txt || fail "$model: no summary line"
  want=$((primed * chunk))
  lead=$(first_sound disk.raw)
  refLead=$(first_sound ref.raw)
  [ "$refLead" -lt "$want" ] || fail "$model: the reference sound is silent"
  size=$(stat -c %s disk.raw)
  [ $((size - lead)) -ge $((want - refLead)) ] || fail "$model: disk file holds $((size - lead)) bytes of sound, want $want"
  cmp -n $((want - refLead)) -i "$lead:$refLead" disk.raw ref.raw > /dev/null ||
    fail "$model: the first $primed chunks differ from the decoded sound"
  echo "$model disk: $primed chunks of $chunk bytes match after $lead bytes of silence; $(grep '^frames' out.txt)"

  # Dummy driver: plays through (its pacing is rough, so skips are not judged).
  SDL_AUDIODRIVER=dummy "$vxm" play clip.vxm --audio-only $option > out.txt 2> err.txt ||
    fail "$model: dummy run failed: $(cat err.txt)"
  grep -q "chunk" out.txt || fail "$model: no sound under the dummy driver: $(cat out.txt)"
  grep -q "^frames " out.txt || fail "$model: no summary line (dummy)"

  # No driver: playing sound is all the command does, so it fails at once
  # with the reason instead of pretending to play.
  start=$(now_ms)
  if SDL_AUDIODRIVER=vexo-no-such-driver "$vxm" play clip.vxm --audio-only $option > out.txt 2> err.txt; then
    fail "$model: a run without a sound device exited 0: $(cat out.txt)"
  fi
  took=$(( $(now_ms) - start ))
  grep -q "vxm play: .*no sound device: " err.txt || fail "$model: no reason given: $(cat err.txt)"
  [ "$took" -lt 1300 ] || fail "$model: the failing run took $took ms"
  echo "$model no driver: refused in $took ms: $(cat err.txt)"
done
echo "PASS"
