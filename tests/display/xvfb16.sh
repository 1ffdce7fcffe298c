#!/usr/bin/env bash
# Runs the SDL display tests on a virtual X server of depth 16. Exits 77
# (skipped) when no Xvfb is installed.
set -u
binary=$1
command -v Xvfb >/dev/null || { echo "Xvfb missing: skipped"; exit 77; }
for n in $(seq 90 140); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || break
done
Xvfb ":$n" -screen 0 1024x768x16 -nolisten tcp -noreset >/dev/null 2>&1 &  # no reset between tests' connections
server=$!
# The server is ready once its socket exists.
for _ in $(seq 100); do
  [ -S "/tmp/.X11-unix/X$n" ] && break
  sleep 0.05
done
DISPLAY=":$n" SDL_VIDEODRIVER=x11 SDL_RENDER_DRIVER=software "$binary"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit $status
