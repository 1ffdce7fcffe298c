#!/usr/bin/env bash
# Runs a command on an X server of its own, started here and stopped when the
# command ends; the command sees PRIVATE_X=1 and the server's DISPLAY.
#   private_x.sh COMMAND [ARGS...]
# -noreset: a server resets when its last client leaves and refuses
# connections while it does, so a client that connects just after another
# left (a player trying one video sink, then the next) would fail. Display
# numbers are searched from a random one, so servers starting together seldom
# try the same one first.
set -eu
export PRIVATE_X=1
exec env -u DISPLAY xvfb-run -a -n $((200 + RANDOM % 800)) \
  -s "-screen 0 1024x768x24 -noreset" "$@"
