#!/usr/bin/env bash
# The Windows player stage: sound through the Win32 device back-ends under
# Wine. A PipeWire graph with one null sink, clocked in real time at
# 44100 Hz, stands in for the sound card (Wine reaches it through its pulse
# protocol server); its monitor is recorded while vxm.exe plays a movie
# with `play --audio-only` through DirectSound and through waveOut
# (--waveout), and each recording must hold the track that `vxm decode -o
# OUT.wav` writes, after the recording's leading silence.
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
for output in directsound waveout; do
  option=()
  [ "$output" = waveout ] && option=(--waveout)
  "${boost[@]}" pw-record --target nullsink -P '{ stream.capture.sink=true }' --rate 44100 --channels 2 --format s16 \
    "$output.wav" &
  recorder=$!
  sleep 1
  if wine "$win" play sound.vxm --audio-only "${option[@]}" >"$output.out" 2>&1; then
    sed 's/^/  /' "$output.out"
  else
    fail "vxm.exe play --audio-only ${option[*]} exited $?"
    cat "$output.out"
  fi
  sleep 0.5
  kill -INT "$recorder"
  wait "$recorder" 2>/dev/null || true
  grep -q "looping buffer\|headers" "$output.out" || fail "$output: the movie played without its sound output"
  grep -q "sound skips 0$" "$output.out" || fail "$output: the player ran out of sound"
  echo -n "$output: "
  python3 "$root/tools/sound_capture_compare.py" track.wav "$output.wav" "$min_percent" ||
    fail "$output: the recording does not hold the decoded track"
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
  Xvfb -displayfd "$fd" -screen 0 "1024x768x$1" -nolisten tcp >"$work/xvfb.log" 2>&1 &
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

# Runs the player with the given arguments in the background (output in
# player.out), and waits until its picture shows at the centre of the
# screen or it ends; sets shown (1 or 0) and rc.
play_and_look() {
  local raw=$1 tolerance=$2
  shift 2
  timeout 60 wine "$player" "$@" >player.out 2>&1 &
  local pid=$! tries
  shown=0
  # The window is centred: x (1024 - 64) / 2 rounded down to a multiple of 4, y (768 - 48) / 2.
  for ((tries = 0; tries < 100; ++tries)); do
    if python3 "$screen" wait-picture "$raw" 64 48 480 360 0 "$tolerance" >look.out 2>&1; then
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
    play_and_look "$expected" "$tolerance" /R /S "/B$style" still.vxm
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
