#!/bin/bash
# The GStreamer plugin from the build tree, through stock GStreamer tools:
# decodebin gives the pictures and sound vxm decode gives (grey, odd sizes,
# every revision, alpha, several tracks, damage); a pipeline that leaves
# the sound unlinked ends; gst-discoverer-1.0 reports the movie; seeks land
# where vxm decode --start does; a WebM conversion plays back; broken files
# end with an error, never a crash; push mode streams; vxmenc writes what
# vxm encode writes; gst-play-1.0 plays to the end.
# Usage: gst_test.sh VXM PLUGIN_DIR SEEK_PROBE
set -euo pipefail
# With a display, the desktop player runs on an X server of its own: windows
# of tests running beside this one share no server with it.
if [ -n "${DISPLAY:-}" ] && [ -z "${PRIVATE_X:-}" ] && command -v xvfb-run >/dev/null; then
  exec bash "$(dirname "$0")/../private_x.sh" bash "$0" "$@"
fi
vxm=$(realpath "$1")
export GST_PLUGIN_PATH=$(realpath "$2")
probe=$(realpath "$3")
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
export GST_REGISTRY=$dir/registry.bin
export GST_DEBUG_NO_COLOR=1
fail() { echo "FAIL: $*"; exit 1; }
launch() { timeout 120 gst-launch-1.0 -q "$@"; }
# Planes of M.vxm through decodebin, padded as GStreamer lays out I420; the
# third argument is the number of sound tracks, each linked to a fakesink;
# with a fourth, "push", a queue makes the demuxer work in push mode.
gst_yuv() {
  local sinks=() push=()
  for ((i = 0; i < ${3:-0}; ++i)); do sinks+=(d. ! fakesink); done
  [ "${4:-}" = push ] && push=(! queue)
  launch filesrc location="$1" "${push[@]}" ! decodebin name=d d. ! videoconvert ! video/x-raw,format=I420 ! \
    filesink location="$2" "${sinks[@]}"
}
# The MD5 of the PCM data chunk of a WAV file.
wav_data() {
  python3 - "$1" <<'PY'
import hashlib, struct, sys
b = open(sys.argv[1], 'rb').read()
i = 12
while i + 8 <= len(b):
    tag, size = b[i:i + 4], struct.unpack('<I', b[i + 4:i + 8])[0]
    if tag == b'data':
        print(hashlib.md5(b[i + 8:i + 8 + size]).hexdigest(), size)
        break
    i += 8 + size + (size & 1)
PY
}

gst-inspect-1.0 vxm > inspect.txt || fail "gst-inspect-1.0 does not find the plugin"
for e in vxmdemux vxmdec vxmaudiodec vxmenc video/x-vxm; do grep -q "$e" inspect.txt || fail "$e not listed"; done

# Fixtures: generated pictures and music, encoded in every form.
"$vxm" demogen clip --size 64x48 --seconds 2 --y4m even.y4m --wav music.wav > /dev/null
"$vxm" demogen clip --size 41x29 --seconds 2 --y4m odd.y4m --no-sound > /dev/null
"$vxm" encode even.y4m --audio music.wav -o plain.vxm --key-interval 12 > /dev/null
"$vxm" encode odd.y4m --audio music.wav -o odd.vxm --key-interval 12 > /dev/null
"$vxm" encode odd.y4m -o grey.vxm --gray > /dev/null
"$vxm" encode even.y4m -o alpha.vxm --alpha even.y4m > /dev/null
for r in f g h; do "$vxm" encode odd.y4m -o rev$r.vxm --revision $r --key-interval 20 > /dev/null; done
"$vxm" encode even.y4m --audio music.wav --track-id 5 --audio music.wav --track-id 9 -o tracks.vxm > /dev/null
# Damage: every byte inverted after the first 600 (wrecked) or after the
# first half (damaged: the first key frames whole, so the pictures that
# damaged frames keep are defined).
inverse=$(printf '\\%03o' $(seq 255 -1 0))
invert_after() { { head -c $1 plain.vxm; tail -c +$(($1 + 1)) plain.vxm | LC_ALL=C tr '\000-\377' "$inverse"; }; }
invert_after 600 > wrecked.vxm
invert_after $(($(stat -c %s plain.vxm) / 2)) > damaged.vxm

# Pictures: byte for byte the planes vxm decode writes.
for m in plain:64:48:1 odd:41:29:1 grey:41:29:0 alpha:64:48:0 revf:41:29:0 revg:41:29:0 revh:41:29:0 \
         tracks:64:48:2 damaged:64:48:1; do
  IFS=: read -r name w h sound <<< "$m"
  "$vxm" decode $name.vxm -o want.yuv > decode.txt || [ $name = damaged ]
  [ $name != damaged ] || grep -q ': damaged$' decode.txt || fail "damaged.vxm has no damaged frame"
  gst_yuv $name.vxm got.yuv $sound 2> err.txt || { cat err.txt; fail "$name: gst-launch failed"; }
  layout=gst
  [ $name = alpha ] && layout=alpha
  echo -n "$name: " && python3 "$here/planes.py" $w $h got.yuv want.yuv $layout || fail "$name pictures"
done
# The picture alone, the sound pads left unlinked, in pull and push mode:
# decodebin sets up every stream before the first frame leaves the
# demuxer, so the sink, not decodebin's sound thread, ends the preroll
# (else gst-launch-1.0 1.22, setting PLAYING at that moment, now and then
# never reports the end), and gst-launch-1.0 reaches the end each time.
for name in plain tracks; do
  "$probe" --setup $name.vxm > probe.txt || { cat probe.txt; fail "$name: picture-only pipeline"; }
  grep -q 'after 0 demuxed buffers' probe.txt || { cat probe.txt; fail "$name: pads exposed once data flowed"; }
done
for run in 1 2 3 4 5 6; do
  push=()
  [ $((run % 2)) = 0 ] && push=(! queue)
  timeout 30 gst-launch-1.0 -q filesrc location=plain.vxm "${push[@]}" ! decodebin ! videoconvert ! \
    video/x-raw,format=I420 ! filesink location=got.yuv || fail "picture-only pipeline: no end (run $run)"
done
echo "picture without sound: ends"
# The alpha plane itself, as A420.
launch filesrc location=alpha.vxm ! decodebin ! video/x-raw,format=A420 ! filesink location=got.yuv
"$vxm" decode alpha.vxm -o want.yuv > /dev/null
cmp got.yuv want.yuv || fail "alpha: A420 planes"
# Damage is reported as a warning while the pictures go on.
for name in damaged wrecked; do
  timeout 120 gst-launch-1.0 filesrc location=$name.vxm ! decodebin name=d d. ! fakesink d. ! fakesink \
    > out.txt 2>&1 || { cat out.txt; fail "$name: the pipeline failed"; }
  grep -q '^WARNING: .*vxmdec.*damaged' out.txt || { cat out.txt; fail "$name: no warning on the bus"; }
done

# Sound: the PCM data vxm decode writes, for each track.
"$vxm" decode plain.vxm -o want.wav > /dev/null
launch filesrc location=plain.vxm ! decodebin ! audioconvert ! wavenc ! filesink location=got.wav
[ "$(wav_data got.wav)" = "$(wav_data want.wav)" ] || fail "plain: sound differs"
for track in 0:5 1:9; do
  IFS=: read -r pad id <<< "$track"
  "$vxm" decode tracks.vxm --track $id -o want.wav > /dev/null
  # One thread feeds every branch: each sink prerolls behind its own queue.
  launch filesrc location=tracks.vxm ! vxmdemux name=d d.audio_$pad ! queue ! vxmaudiodec ! audioconvert ! \
    wavenc ! filesink location=got.wav d.video ! queue ! fakesink d.audio_$((1 - pad)) ! queue ! fakesink
  [ "$(wav_data got.wav)" = "$(wav_data want.wav)" ] || fail "tracks: sound of track $id differs"
done
echo "sound: equal"

# What gst-discoverer-1.0 sees.
gst-discoverer-1.0 -t 60 -v tracks.vxm > disc.txt
for want in 'Duration: 0:00:02.000000000' 'Width: 64' 'Height: 48' 'Frame rate: 30/1' 'Sample rate: 44100' \
            'VXM track id: 5' 'VXM track id: 9'; do
  grep -q "$want" disc.txt || { cat disc.txt; fail "discoverer: no '$want'"; }
done
[ "$(grep -c '^    audio #' disc.txt)" -eq 2 ] || { cat disc.txt; fail "discoverer: not two tracks"; }
echo "discoverer: ok"

# Seeks to the middle of odd.vxm (key frames every 12 frames at 30 fps):
# 1.05 s is frame 32; a key-unit seek starts at key frame 25, an accurate
# one at frame 32, as vxm decode --start does.
for seek in key:25 accurate:32; do
  IFS=: read -r kind start <<< "$seek"
  "$probe" odd.vxm 1.05 $kind got.yuv > probe.txt || fail "seek $kind"
  "$vxm" decode odd.vxm --start $start -o want.yuv > /dev/null
  echo -n "seek $kind: $(cat probe.txt), " && python3 "$here/planes.py" 41 29 got.yuv want.yuv tight || \
    fail "seek $kind: pictures"
done

# Conversion to WebM with stock elements, played back.
launch filesrc location=plain.vxm ! decodebin ! videoconvert ! vp8enc deadline=1 ! webmmux ! \
  filesink location=out.webm
launch filesrc location=out.webm ! decodebin ! videoconvert ! video/x-raw,format=I420 ! filesink location=back.yuv
[ "$(stat -c %s back.yuv)" -eq $((60 * (64 * 48 + 2 * 32 * 24))) ] || fail "webm: not 60 pictures of 64x48"
gst-discoverer-1.0 -t 60 out.webm > disc.txt
grep -q 'Width: 64' disc.txt && grep -q 'Height: 48' disc.txt || { cat disc.txt; fail "webm: size"; }
echo "webm: ok"

# Broken input ends with an error on the bus, never a crash or a hang.
head -c 3000 plain.vxm > truncated.vxm
head -c 200 plain.vxm > header_only.vxm
noise() { python3 -c "import random, sys; sys.stdout.buffer.write(random.Random($1).randbytes($2))"; }
{ head -c 44 plain.vxm; noise 1 20000; } > random_body.vxm
noise 2 20000 > random.vxm
# Bytes without the signature are another type finder's to claim (random
# bytes can pass for a subtitle file), so they go to the demuxer directly.
for f in truncated header_only random_body random; do
  for mode in pull push; do
    src="filesrc location=$f.vxm"
    [ $mode = push ] && src="$src ! queue"
    sink="decodebin ! fakesink"
    [ $f = random ] && sink="video/x-vxm ! vxmdemux name=x x. ! fakesink"
    rc=0
    timeout 120 "$probe" --bus "$src ! $sink" > out.txt 2>&1 || rc=$?
    [ $rc -eq 1 ] && grep -q '^error from' out.txt || { cat out.txt; fail "$f ($mode): exit $rc without an error"; }
  done
done
echo "broken files: errors"

# Push mode plays the whole movie too, each frame as soon as its bytes are
# in: a picture comes out while the second half of the movie is held back.
gst_yuv odd.vxm got.yuv 1 push
"$vxm" decode odd.vxm -o want.yuv > /dev/null
echo -n "push mode: " && python3 "$here/planes.py" 41 29 got.yuv want.yuv || fail "push mode pictures"
"$probe" --stream plain.vxm got.yuv > probe.txt || { cat probe.txt; fail "push mode waits for the whole movie"; }
"$vxm" decode plain.vxm -o want.yuv > /dev/null
echo -n "push mode streaming: $(cat probe.txt), " && python3 "$here/planes.py" 64 48 got.yuv want.yuv tight || \
  fail "push mode streaming pictures"
# A flush from upstream in push mode ends the stream, never a hang.
timeout 120 "$probe" --flush plain.vxm > probe.txt 2>&1 || { cat probe.txt; fail "push mode: no end after a flush"; }

# vxmenc: a movie from any source that vxm decode reads, and from the same
# pictures (colour, grey, with alpha) byte for byte the movie vxm encode
# makes; no pictures, an error.
launch videotestsrc num-buffers=30 ! vxmenc bitrate=3000 ! filesink location=enc.vxm
"$vxm" decode enc.vxm -o enc.yuv > decode.txt || fail "vxmenc: vxm decode refuses the movie"
[ "$(stat -c %s enc.yuv)" -eq $((30 * (320 * 240 + 2 * 160 * 120))) ] || fail "vxmenc: not 30 pictures of 320x240"
# The pictures of odd.y4m as tight raw planes: I420, GRAY8 (luma), A420
# (luma again as alpha).
python3 - odd.y4m <<'PY'
import sys
b = open(sys.argv[1], 'rb').read()
luma, size = 41 * 29, 41 * 29 + 2 * 21 * 15
out = {'i420': bytearray(), 'gray8': bytearray(), 'a420': bytearray()}
i = b.index(b'\n') + 1
while i < len(b):
    j = b.index(b'\n', i) + 1
    frame, i = b[j:j + size], j + size
    out['i420'] += frame
    out['gray8'] += frame[:luma]
    out['a420'] += frame + frame[:luma]
for name, data in out.items():
    open('odd.' + name, 'wb').write(data)
PY
for form in 'i420:<41,21,21>:<0,1189,1504>:1819:' 'gray8:<41>:<0>:1189:--gray' \
            'a420:<41,21,21,41>:<0,1189,1504,1819>:3008:--alpha odd.y4m'; do
  IFS=: read -r format strides offsets size options <<< "$form"
  launch filesrc location=odd.$format ! rawvideoparse format=$format width=41 height=29 framerate=30/1 \
    plane-strides="$strides" plane-offsets="$offsets" frame-size=$size ! vxmenc bitrate=3000 ! \
    filesink location=enc.vxm
  "$vxm" encode odd.y4m $options --bitrate 3000 -o want.vxm > /dev/null
  cmp enc.vxm want.vxm || fail "vxmenc ($format): not the movie vxm encode makes"
done
timeout 60 "$probe" --bus "videotestsrc num-buffers=0 ! vxmenc ! fakesink" > out.txt 2>&1 && fail "vxmenc: no error without pictures"
grep -q '^error from vxmenc' out.txt || { cat out.txt; fail "vxmenc: no error without pictures"; }
echo "vxmenc: ok"

# A desktop player on the X server the suite runs in: gst-play-1.0 to the
# end with its own sinks, then seeking from its keyboard (through a
# terminal): right arrow forward, left arrow back.
if [ -n "${DISPLAY:-}" ]; then
  timeout 60 gst-play-1.0 --no-interactive plain.vxm > play.txt 2>&1 || { cat play.txt; fail "gst-play-1.0"; }
  grep -q 'Reached end of play list' play.txt && ! grep -q -E '^ERROR|usable video sink' play.txt || \
    { cat play.txt; fail "gst-play-1.0 did not play to the end in a window"; }
  echo "gst-play-1.0: played to the end"
  "$vxm" demogen clip --size 160x120 --seconds 10 -o long.vxm > /dev/null
  { sleep 2; printf '\033[C'; sleep 2; printf '\033[D'; sleep 2; printf 'q'; sleep 1; } | \
    timeout 60 script -qfec "gst-play-1.0 long.vxm" /dev/null > keys.txt 2>&1 || true
  python3 - keys.txt <<'PY' || { tr '\r' '\n' < keys.txt | tail -20; fail "gst-play-1.0 keyboard seeking"; }
import re, sys
text = open(sys.argv[1], errors='replace').read()
t = [int(h) * 3600 + int(m) * 60 + float(s) for h, m, s in re.findall(r'(\d+):(\d\d):(\d\d\.\d) / 0:00:10', text)]
steps = [b - a for a, b in zip(t, t[1:])]
if not (any(d > 0.5 for d in steps) and any(d < -0.5 for d in steps)):
    sys.exit('no seek forward and back in %s' % t)
print('gst-play-1.0 keyboard seeking: forward %.1f s, back %.1f s' % (max(steps), min(steps)))
PY
fi
echo "gstreamer plugin: ok"
