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

if ((failures)); then
  echo "windows player: $failures failure(s)"
  exit 1
fi
stamp "windows player stage passed"
