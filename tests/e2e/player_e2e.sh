#!/usr/bin/env bash
# End-to-end runs of the real player on the SDL2 back-ends inside a virtual X
# server started here, with SDL's disk sound driver
# and boxes written to stderr only.
# Usage: player_e2e.sh VEXOPLAY VXM CASE
set -uo pipefail
player=$1 vxm=$2 case=$3
screen=$(dirname "$0")/player_screen.py
# Every case gets an X server of its own: without a window manager, a window
# that another test shows takes the focus, and a player that loses the focus
# pauses (as it should), so runs sharing a server could wait for ever.
if [ -z "${PRIVATE_X:-}" ]; then
  exec bash "$(dirname "$0")/../private_x.sh" bash "$0" "$@"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VEXOPLAY_DIALOGS=stderr SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/sound.raw"
export XDG_CONFIG_HOME="$work/config"

fail() { echo "FAIL: $*"; echo "--- stderr:"; cat "$work/err" 2>/dev/null; exit 1; }

# Runs the player (at most 60 s); sets rc, output in $work/err.
play() {
  timeout 60 "$@" 2>"$work/err" >/dev/null
  rc=$?
}

expect_text() {
  grep -qF -- "$1" "$work/err" || fail "stderr lacks: $1"
}

# The whole text $1 must stand in stderr as consecutive lines.
expect_lines() {
  python3 - "$work/err" "$1" <<'PY' || fail "stderr lacks the lines: $1"
import sys
text = open(sys.argv[1], encoding="latin-1").read()
sys.exit(0 if sys.argv[2].encode().decode("unicode_escape") in text else 1)
PY
}

clip() {
  "$vxm" demogen clip --size 64x48 --seconds 1 -o "$work/clip.vxm" >/dev/null || fail "demogen"
}

case $case in
  plays_to_the_end)
    clip
    play "$player" /s /q "$work/clip.vxm"
    [ $rc -eq 0 ] || fail "exit $rc"
    expect_lines 'Vexo Playback Summary\nVideo: 64 x 48 at 30.0 frames/sec\nTotal frames: 30\n\nTotal frames played: 30\nFrame rate played: 30.0 frames/sec\n'
    expect_text 'Blitting style: '
    # The music reached the sound device: at least half a second of it, not silence.
    python3 - "$work/sound.raw" <<'PY' || fail "no sound was played"
import sys
data = open(sys.argv[1], "rb").read()
sys.exit(0 if len(data) >= 44100 * 4 // 2 and data.count(0) < len(data) * 0.9 else 1)
PY
    ;;
  bundle_plays_without_arguments)
    clip
    "$vxm" bundle "$work/clip.vxm" -o "$work/bundled" --player "$player" --switches "/s" >/dev/null || fail "bundle"
    [ -x "$work/bundled" ] || fail "the bundle is not executable"
    play "$work/bundled"
    [ $rc -eq 0 ] || fail "exit $rc"
    expect_lines 'Total frames: 30\n\nTotal frames played: 30\n'
    ;;
  bundle_refuses)
    clip
    head -c 4000 /dev/urandom >"$work/bad.vxm"
    long=$(printf '/s%.0s' $(seq 1 300))
    while IFS='|' read -r what expected; do
      # shellcheck disable=SC2086
      "$vxm" bundle $what -o "$work/out" 2>"$work/err" >/dev/null
      rc=$?
      [ $rc -eq 1 ] || fail "bundle $what: exit $rc"
      expect_text "$expected"
      [ ! -e "$work/out" ] || fail "bundle $what left an output"
    done <<LIST
$work/bad.vxm --player $player|Not a Vexo file.
$work/clip.vxm --player $work/clip.vxm|holds no start-up line
$work/clip.vxm --player $player --switches a~b|holds a '~'
$work/clip.vxm --player $player --switches $long|longer than 511 characters
LIST
    ;;
  missing_file)
    play "$player" "$work/missing.vxm"
    [ $rc -eq 1 ] || fail "exit $rc"
    expect_lines 'Vexo Error\nError opening file.\n'
    ;;
  bad_movie)
    head -c 4000 /dev/urandom >"$work/bad.vxm"
    play "$player" "$work/bad.vxm"
    [ $rc -eq 1 ] || fail "exit $rc"
    expect_lines 'Vexo Error\nNot a Vexo file.\n'
    ;;
  bad_switch)
    clip
    play "$player" /s /s "$work/clip.vxm"
    [ $rc -eq 1 ] || fail "exit $rc"
    expect_lines 'Vexo Video Player Help\nVexoPlay  V 1.0t'
    ;;
  card_shows)
    # A one-frame movie; the card follows at once and stays 2250 ms, centred
    # on the screen in a window of its own size.
    "$vxm" demogen clip --size 64x48 --seconds 0.04 --no-sound -o "$work/still.vxm" >/dev/null || fail "demogen"
    timeout 60 "$player" "$work/still.vxm" 2>"$work/err" >/dev/null &
    pid=$!
    # Screenshots every 0.2 s while the player runs (its start-up time varies
    # with the machine's load); one of them must show the card.
    shots=0
    while kill -0 "$pid" 2>/dev/null; do
      xwd -root -silent >"$work/shot.tmp" 2>/dev/null && mv "$work/shot.tmp" "$work/shot$shots.xwd" &&
        shots=$((shots + 1))
      sleep 0.2
    done
    wait $pid
    rc=$?
    [ $rc -eq 0 ] || fail "exit $rc"
    [ $shots -gt 0 ] || fail "xwd"
    python3 - "$work"/shot*.xwd <<'PY' || fail "the card is not on the screen"
import struct, sys
def shows_card(path):
  data = open(path, "rb").read()
  header = struct.unpack(">25I", data[:100])
  size, width, height, bpp, line, ncolors = header[0], header[4], header[5], header[11], header[12], header[19]
  pixels = data[size + ncolors * 12:]
  step = bpp // 8
  assert step in (3, 4), bpp
  def pixel(x, y):
      at = y * line + x * step
      return int.from_bytes(pixels[at:at + 3], "little")
  # The card is 224 x 252: sample its middle area; most of it must be drawn.
  cx, cy = width // 2, height // 2
  samples = [pixel(x, y) for x in range(cx - 100, cx + 100, 10) for y in range(cy - 110, cy + 110, 10)]
  drawn = sum(1 for p in samples if p != 0)
  return drawn > len(samples) // 2
sys.exit(0 if any(shows_card(p) for p in sys.argv[1:]) else 1)
PY
    ;;
  sound_matches_the_track)
    # The device gets the track itself: after the device's leading silence the
    # capture holds the decoded track's first half second byte for byte.
    clip
    play "$player" "$work/clip.vxm"
    [ $rc -eq 0 ] || fail "exit $rc"
    "$vxm" decode "$work/clip.vxm" -o "$work/track.wav" >/dev/null || fail "vxm decode"
    python3 "$screen" sound-starts-with "$work/sound.raw" "$work/track.wav" 0.5 >"$work/err" 2>&1 ||
      fail "the captured sound differs from the track"
    ;;
  still_frame_then_card)
    # A still movie (3 s of one picture) shows its picture exactly where the
    # player centres the window (no window manager: no frame), then the card
    # centred on the screen.
    python3 "$screen" still-y4m "$work/still.y4m" || fail "y4m"
    "$vxm" encode "$work/still.y4m" -o "$work/still.vxm" >/dev/null || fail "vxm encode"
    "$vxm" decode "$work/still.vxm" --surface rgb32 --frame 15 -o "$work/still.raw" >/dev/null || fail "vxm decode"
    "$vxm" demogen card --y4m "$work/card.y4m" >/dev/null || fail "demogen card"
    "$vxm" encode "$work/card.y4m" -o "$work/card.vxm" --rate 10 --revision i >/dev/null || fail "encode card"
    "$vxm" decode "$work/card.vxm" --surface rgb32 -o "$work/card.raw" >/dev/null || fail "decode card"
    timeout 60 "$player" "$work/still.vxm" 2>"$work/err" >/dev/null &
    pid=$!
    # Centred: x (1024 - 64) / 2 rounded down to a multiple of 4, y (768 - 48) / 2.
    python3 "$screen" wait-picture "$work/still.raw" 64 48 480 360 30 >"$work/shot" 2>&1 ||
      { kill "$pid"; cat "$work/shot" >>"$work/err"; fail "the movie's picture is not on the screen"; }
    python3 "$screen" wait-picture "$work/card.raw" 224 252 400 258 30 >"$work/shot" 2>&1 ||
      { kill "$pid"; cat "$work/shot" >>"$work/err"; fail "the card is not on the screen"; }
    wait $pid
    rc=$?
    [ $rc -eq 0 ] || fail "exit $rc"
    ;;
  card_after_wide_movies)
    # After a movie as wide as 640 or 720 pixels the card still shows,
    # centred where the movie was, in the automatic style and with /r /c.
    "$vxm" demogen card --y4m "$work/card.y4m" >/dev/null || fail "demogen card"
    "$vxm" encode "$work/card.y4m" -o "$work/card.vxm" --rate 10 --revision i >/dev/null || fail "encode card"
    "$vxm" decode "$work/card.vxm" --surface rgb32 -o "$work/card.raw" >/dev/null || fail "decode card"
    for size in 640x360 720x480; do
      "$vxm" demogen clip --size $size --seconds 0.5 --no-sound -o "$work/m.vxm" >/dev/null || fail "demogen $size"
      for switches in "" "/r /c"; do
        timeout 60 "$player" $switches "$work/m.vxm" 2>"$work/err" >/dev/null &
        pid=$!
        # The card is centred on the screen: (1024 - 224) / 2, (768 - 252) / 2.
        python3 "$screen" wait-picture "$work/card.raw" 224 252 400 258 20 >"$work/shot" 2>&1 ||
          { kill "$pid"; cat "$work/shot" >>"$work/err"; fail "$size $switches: the card is not on the screen"; }
        wait $pid || fail "$size $switches: exit $?"
      done
    done
    ;;
  *)
    fail "unknown case $case"
    ;;
esac
echo "ok: $case"
