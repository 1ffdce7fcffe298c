#!/usr/bin/env bash
# The Windows player stage under Wine.
# Sound: a PipeWire graph with one null sink, clocked in real time at
# 44100 Hz, stands in for the sound card (Wine reaches it through its pulse
# protocol server); its monitor is recorded while vxm.exe plays a movie
# with `play --audio-only` through DirectSound and through waveOut
# (--waveout), and each recording must hold the track that `vxm decode -o
# OUT.wav` writes, after the recording's leading silence.
# Pictures: vexoplay.exe on virtual X servers of depth 24 and 16, in every
# blitting style, full screen, against `vxm decode --surface`; a bundle made
# on Linux with its closing card; the player's own sound through both
# outputs; its error texts.
# Called at the end of tools/test-windows.sh; runs alone as well.
# Usage: tools/test-windows-player.sh [WINDOWS_BUILD_DIR] [LINUX_BUILD_DIR]
set -euo pipefail
trap 'echo "test-windows-player.sh: line $LINENO failed"' ERR
cd "$(dirname "$0")/.."
root=$PWD
build=$(realpath -m "${1:-build-windows}")
linux_build=$(realpath -m "${2:-build}")
# Share of the 10 ms blocks of the track that must stand byte for byte, in
# order, in a recording. On a loaded machine Wine's mixer feeds the graph
# late now and then, and the recording gets gaps of silence and repeated
# periods of the server's size (never of the player's chunk sizes) while
# the player itself counts no sound skip; a wrong byte from the player
# fails every block it touches.
min_percent=${VEXO_SOUND_MIN_PERCENT:-50}
start=$SECONDS
stamp() { echo "== windows player: $1 at $((SECONDS - start)) s"; }

# PipeWire, not PulseAudio: Debian 12's PulseAudio pulls in a general codec
# library through its ALSA plugins; PipeWire's null sink does not.
packages=(pipewire pipewire-pulse wireplumber pipewire-bin dbus python3)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

lin=$linux_build/bin/vxm
win=$build/bin/vxm.exe
[ -x "$lin" ] || { cmake -S . -B "$linux_build" -G Ninja >/dev/null && cmake --build "$linux_build" --target vxm; }
[ -f "$win" ] || { echo "no $win: run tools/windows.sh first"; exit 1; }

work=$build/wine-player
rm -rf "$work"
mkdir -p "$work/home" "$work/xdg" "$work/run"
chmod 700 "$work/xdg"
export HOME=$work/home XDG_RUNTIME_DIR=$work/xdg PIPEWIRE_RUNTIME_DIR=$work/xdg
export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The prefix of tools/test-windows.sh when there is one, else a fresh one here.
export WINEPREFIX=${WINEPREFIX:-$build/wine/prefix}
[ -d "$WINEPREFIX" ] || WINEPREFIX=$work/prefix
unset DISPLAY WAYLAND_DISPLAY
audio_pid=""
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -z "$audio_pid" ] || kill -- -"$audio_pid" 2>/dev/null || true
}
trap cleanup EXIT

# The sound graph, in a session bus of its own (the session manager needs one).
cat >"$work/audio.sh" <<'AUDIO'
#!/usr/bin/env bash
pipewire &
sleep 0.5
wireplumber &
pipewire-pulse &
wait
AUDIO
chmod +x "$work/audio.sh"
# Ahead of the builds and tests that share the machine, where allowed: a
# late period of the graph is a gap in the recording.
boost=()
nice -n -10 true 2>/dev/null && boost=(nice -n -10)
setsid "${boost[@]}" dbus-run-session -- "$work/audio.sh" >"$work/audio.log" 2>&1 &
audio_pid=$!
graph_up() { pw-cli info 0 >/dev/null 2>&1 && [ -S "$XDG_RUNTIME_DIR/pulse/native" ]; }
for _ in $(seq 150); do
  graph_up && break
  sleep 0.2
done
graph_up || { echo "test-windows-player.sh: the sound graph did not start"; cat "$work/audio.log"; exit 1; }
pw-cli create-node adapter '{ factory.name=support.null-audio-sink node.name=nullsink media.class=Audio/Sink
  object.linger=true audio.position=[FL FR] audio.rate=44100 }' >/dev/null
# The graph runs at the movie's rate, so nothing is resampled.
pw-metadata -n settings 0 clock.force-rate 44100 >/dev/null
pw-metadata -n settings 0 clock.force-quantum 2048 >/dev/null
mkdir -p "$WINEPREFIX"
# (tools/test-windows.sh has one up already for its prefix)
wineserver -p 60 2>/dev/null || true
[ -f "$WINEPREFIX/system.reg" ] || wineboot --init >/dev/null 2>&1
stamp "sound graph and prefix"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

cd "$work/run"
"$lin" demogen clip --size 64x48 --seconds 3 -o sound.vxm >/dev/null
"$lin" decode sound.vxm -o track.wav >/dev/null
# Records the null sink while a command plays (output in LABEL.out, the
# recording in LABEL.wav).
record_play() {
  local label=$1
  shift
  "${boost[@]}" pw-record --target nullsink -P '{ stream.capture.sink=true }' --rate 44100 --channels 2 --format s16 \
    "$label.wav" &
  local recorder=$!
  sleep 1
  if "$@" >"$label.out" 2>&1; then
    grep -a -i "sound\|buffer\|headers" "$label.out" | sed 's/^/  /' || true
  else
    fail "$label: $* exited $?"
    cat "$label.out"
  fi
  sleep 0.5
  kill -INT "$recorder"
  wait "$recorder" 2>/dev/null || true
}
# The decoded track must stand in LABEL's recording after its leading silence.
holds_track() {
  echo -n "$1: "
  python3 "$root/tools/sound_capture_compare.py" track.wav "$1.wav" "$min_percent" ||
    fail "$1: the recording does not hold the decoded track"
}
for output in directsound waveout; do
  option=()
  [ "$output" = waveout ] && option=(--waveout)
  record_play "$output" wine "$win" play sound.vxm --audio-only "${option[@]}"
  holds_track "$output"
  grep -q "looping buffer\|headers" "$output.out" || fail "$output: the movie played without its sound output"
  grep -q "sound skips 0$" "$output.out" || fail "$output: the player ran out of sound"
done
stamp "sound through DirectSound and waveOut"

# ---- pictures: vexoplay.exe full screen (/R) in every blitting style, at
# depths 24 and 16 of a virtual X server. A style the driver offers must show
# the exact picture `vxm decode --surface` gives (RGB565 at depth 16); one it
# does not offer must end with its text and exit 1. Wine's Direct3D is kept
# off: its DirectDraw then has no video memory, whether or not the machine
# has a 32-bit OpenGL, so the offered styles are the same on every machine.
player=$build/bin/vexoplay.exe
screen=$root/tests/e2e/player_screen.py
x_pid=""
stop_x() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  [ -z "$x_pid" ] || kill "$x_pid" 2>/dev/null || true
  x_pid=""
}
cleanup() {
  stop_x
  [ -z "$audio_pid" ] || kill -- -"$audio_pid" 2>/dev/null || true
}
# A virtual X server of the given depth on a free display, and Wine's
# settings for it (each server gets a fresh wineserver: Wine's desktop
# process keeps the display it started with).
start_x() {
  stop_x
  exec {fd}<> <(:)
  Xvfb -displayfd "$fd" -screen 0 "1024x768x$1" -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
  x_pid=$!
  read -r -t 20 -u "$fd" number || { echo "test-windows-player.sh: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
  exec {fd}<&-
  export DISPLAY=:$number
  wineserver -p 60
  # Without a window manager every hide would wait 2 s for one.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Direct3D' /v renderer /t REG_SZ /d no3d /f >/dev/null 2>&1
}
export VEXOPLAY_DIALOGS=stderr

# Runs a program under Wine in the background (output in player.out) and
# waits until the picture RAW (WIDTH x HEIGHT) shows at X, Y of the screen
# or the program ends; sets shown (1 or 0) and rc.
# Usage: play_and_look RAW WIDTH HEIGHT X Y TOLERANCE PROGRAM [ARGUMENTS...]
play_and_look() {
  local look=("$1" "$2" "$3" "$4" "$5" 0 "$6")
  shift 6
  timeout 60 wine "$@" >player.out 2>&1 &
  local pid=$! tries
  shown=0
  for ((tries = 0; tries < 200; ++tries)); do
    if python3 "$screen" wait-picture "${look[@]}" >look.out 2>&1; then
      shown=1
      break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  wait "$pid" && rc=0 || rc=$?
}

python3 "$screen" still-y4m still.y4m
"$lin" encode still.y4m -o still.vxm >/dev/null
"$lin" decode still.vxm --surface rgb32 --frame 15 -o still-24.raw >/dev/null
"$lin" decode still.vxm --surface rgb565 --frame 15 -o still-16.raw >/dev/null
# The DIB section takes the layout of the desktop's compatible bitmaps, which
# under Wine is 5:5:5 on a 5:6:5 screen: the desktop widens its pixels.
"$lin" decode still.vxm --surface rgb555 --frame 15 -o still-555.raw >/dev/null
python3 "$screen" widen-555 still-555.raw still-16-dib.raw
styles=(Automatic Primary "DIB section" "YV12 overlay" "YUY2 overlay" "UYVY overlay" "YV12 off-screen"
  "YUY2 off-screen" "UYVY off-screen" "RGB video off-screen" "RGB system off-screen")
for depth in 24 16; do
  start_x "$depth"
  offered=()
  for style in "${!styles[@]}"; do
    # Colours through a YUV surface are the driver's conversion, not ours.
    tolerance=0
    ((depth == 24 && style >= 3 && style <= 8)) && tolerance=6
    expected=still-$depth.raw
    ((depth == 16 && style == 2)) && expected=still-16-dib.raw
    # Centred: x (1024 - 64) / 2 rounded down to a multiple of 4, y (768 - 48) / 2.
    play_and_look "$expected" 64 48 480 360 "$tolerance" "$player" /R /S "/B$style" still.vxm
    label="depth $depth /B$style (${styles[style]})"
    if ((rc == 0)); then
      used=$(grep -a -o 'Blitting style: .*' player.out | tr -d '\r' || true)
      if ((shown)); then
        echo "$label: ${used:-no style named}, the exact picture"
        offered+=("$style")
      else
        fail "$label: played (${used:-no style named}) without the picture: $(cat look.out)"
      fi
      grep -aq "Total frames played: 30" player.out || fail "$label: the summary (/S) lacks the frames played"
    elif ((rc == 1)) && grep -aq "No capable blitting style available." player.out; then
      echo "$label: not offered by the driver"
    else
      fail "$label: exit $rc"
      tail -5 player.out
    fi
  done
  # The primary surface, the DIB section and the automatic order must be
  # there on any driver with a screen.
  for style in 0 1 2; do
    [[ " ${offered[*]} " == *" $style "* ]] || fail "depth $depth: /B$style did not show the picture"
  done
  if ((depth == 24)); then
    # A bundle made on Linux: vexoplay.exe with a one-frame movie appended
    # plays it, then shows the closing card centred on the screen.
    "$lin" demogen clip --size 64x48 --seconds 0.04 --no-sound -o one.vxm >/dev/null
    # (/I2: no frame, whose size is the desktop's, around the card)
    "$lin" bundle one.vxm -o bundled.exe --player "$player" --switches "/S /I2" >/dev/null
    "$lin" demogen card --y4m card.y4m >/dev/null
    "$lin" encode card.y4m -o card.vxm --rate 10 --revision i >/dev/null
    "$lin" decode card.vxm --surface rgb32 -o card.raw >/dev/null
    play_and_look card.raw 224 252 400 258 0 bundled.exe
    if ((rc == 0 && shown)) && grep -aq "Total frames played: 1" player.out; then
      echo "bundle of vexoplay.exe made by vxm on Linux: played its movie, then the closing card"
    else
      fail "the bundle: exit $rc, card shown $shown: $(cat look.out)"
      tail -5 player.out
    fi
    # The window styles (/I): 0 caption and frame, 1 a frame without
    # caption, 2 neither; each window centred. Wine draws the frames into
    # the window's own X window, whose size xwininfo gives.
    for style in 0 1 2; do
      timeout 60 wine "$player" "/I$style" still.vxm >player.out 2>&1 &
      pid=$!
      # The window is made hidden and shown once placed; a moment later it
      # has settled.
      geometry=""
      for ((tries = 0; tries < 100; ++tries)); do
        id=$(xwininfo -root -tree | grep '"Vexo Video Player"' | awk '{print $1}' | head -1 || true)
        if [ -n "$id" ] && xwininfo -id "$id" 2>/dev/null | grep -q IsViewable; then
          sleep 0.5
          geometry=$(xwininfo -id "$id" 2>/dev/null | awk '/-geometry/ {print $2}' || true)
          break
        fi
        sleep 0.1
      done
      wait "$pid" || fail "vexoplay.exe /I$style exited $?"
      IFS='x+' read -r width height x y <<<"${geometry:-0x0+0+0}"
      frame=$((width - 64)) caption=$((height - 48 - width + 64))
      case $style in
        0) ((frame > 0 && caption > 0)) ;;
        1) ((frame > 0 && caption == 0)) ;;
        2) ((frame == 0 && caption == 0 && x == 480 && y == 360)) ;;
      esac && ok=1 || ok=0
      # Centred: the window's middle within a few pixels of the screen's.
      middle=$((x + width / 2))
      ((ok && middle - 512 < 4 && 512 - middle < 4)) || ok=0
      if ((ok)); then
        echo "vexoplay.exe /I$style: window $geometry (frame $((frame / 2)) a side, caption $caption)"
      else
        fail "vexoplay.exe /I$style: window ${geometry:-not found}"
      fi
    done
    # The statistics line (/Q): yellow GDI text on black above the picture,
    # drawn in the desktop's fixed-pitch font.
    timeout 60 wine "$player" /Q /B2 still.vxm >player.out 2>&1 &
    pid=$!
    lit=0
    for ((tries = 0; tries < 200; ++tries)); do
      xwd -root -silent >stats.xwd 2>/dev/null || continue
      lit=$(python3 - "$screen" stats.xwd <<'PY'
import sys
sys.path.insert(0, sys.argv[1].rsplit("/", 1)[0])
from player_screen import read_xwd
width, height, pixel = read_xwd(open(sys.argv[2], "rb").read())
# The window is centred: the line lies within 80 rows above the picture (y 360).
print(sum(1 for y in range(280, 420) for x in range(0, width, 2) if pixel(x, y) == 0xFFFF00))
PY
)
      ((lit > 50)) && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.2
    done
    wait "$pid" || fail "vexoplay.exe /Q exited $?"
    if ((lit > 50)); then
      echo "vexoplay.exe /Q: the statistics line is on the screen ($lit yellow pixels in every second column)"
    else
      fail "vexoplay.exe /Q: no statistics line on the screen"
    fi
    # The player's own sound, through DirectSound: the track itself.
    record_play vexoplay-directsound wine "$player" /S sound.vxm
    holds_track vexoplay-directsound
    # Through waveOut (/Z) the player sets the device volume of each channel
    # to 32767 of 65535 at full volume: the sink gets the track at half its
    # level, so the loudest sample is compared.
    record_play vexoplay-waveout wine "$player" /Z /S sound.vxm
    for label in vexoplay-directsound vexoplay-waveout; do
      grep -aq "Sound skips: 0" "$label.out" || fail "$label: the player ran out of sound"
    done
    python3 - track.wav vexoplay-waveout.wav <<'PY' || fail "vexoplay-waveout: the recording is not the track at half level"
import array, sys
def peak(path):
    data = open(path, "rb").read()
    at = data.find(b"data", 12)
    samples = array.array("h", data[at + 8:at + 8 + (len(data) - at - 8) // 2 * 2])
    return max(abs(s) for s in samples)
track, recording = peak(sys.argv[1]), peak(sys.argv[2])
ratio = recording / track
print(f"vexoplay-waveout: loudest sample {recording} against the track's {track} (ratio {ratio:.3f})")
sys.exit(0 if 0.45 <= ratio <= 0.55 else 1)
PY
  fi
done
stamp "pictures in every blitting style"

# Errors: a missing and a damaged movie exit 1 with their texts.
head -c 4000 still.vxm | tr '\000-\377' '\200-\377\000-\177' >damaged.vxm
while IFS='|' read -r movie text; do
  timeout 60 wine "$player" "$movie" >player.out 2>&1 && rc=0 || rc=$?
  if ((rc != 1)) || ! grep -aq "$text" player.out; then
    fail "vexoplay.exe $movie: exit $rc, expected 1 with \"$text\""
    tail -5 player.out
  else
    echo "vexoplay.exe $movie: exit 1, \"$text\""
  fi
done <<LIST
missing.vxm|Error opening file.
damaged.vxm|Not a Vexo file.
LIST
# The quick-play switches (/!) come from the user's win.ini.
# (into the section's first occurrence: the unit tests may have left it empty)
python3 - "$WINEPREFIX/drive_c/windows/win.ini" <<'PY'
import os, sys
path = sys.argv[1]
text = open(path, newline="").read() if os.path.exists(path) else ""
header = "[Pellio Video Tools]\r\n"
if header not in text:
    text += header
at = text.index(header) + len(header)
open(path, "w", newline="").write(text[:at] + "VexoQuickPlay=/s\r\n" + text[at:])
PY
timeout 60 wine "$player" /! still.vxm >player.out 2>&1 && rc=0 || rc=$?
if ((rc == 0)) && grep -aq "Vexo Playback Summary" player.out; then
  echo "vexoplay.exe /!: the summary switch (/s) read from win.ini"
else
  fail "vexoplay.exe /! with VexoQuickPlay=/s in win.ini: exit $rc, no summary"
fi
# The display-mode switch: Xvfb has one mode, so 640 x 480 is refused and
# the player goes on in the desktop's mode or stops with its text.
timeout 60 wine "$player" /D8 /S still.vxm >player.out 2>&1 && rc=0 || rc=$?
echo "vexoplay.exe /D8 (640 x 480): exit $rc; $(grep -a -E 'Video mode|Blitting style|mode' player.out | tr -d '\r' | tr '\n' ';')"
stop_x
stamp "the player's texts"

if ((failures)); then
  echo "windows player: $failures failure(s)"
  exit 1
fi
stamp "windows player stage passed"
