#!/usr/bin/env bash
# The programs as their users meet them: signals, refusals, messages, pipes,
# truncated movies, versions, bundling from the build tree.
# Usage: cli_e2e.sh VEXOPLAY VXM CASE
set -uo pipefail
player=$1 vxm=$2 case=$3
# Cases that open a window get an X server of their own.
if [ -z "${PRIVATE_X:-}" ] && [ "$case" != no_display ]; then
  exec bash "$(dirname "$0")/../private_x.sh" bash "$0" "$@"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export VEXOPLAY_DIALOGS=stderr SDL_AUDIODRIVER=dummy XDG_CONFIG_HOME="$work/config"

fail() { echo "FAIL: $*"; for f in err out; do [ -f "$f" ] && { echo "--- $f:"; cat "$f"; }; done; exit 1; }
has() { grep -qF -- "$2" "$1" || fail "$1 lacks: $2"; }
clip() { "$vxm" demogen clip --size 64x48 --seconds "${1:-1}" -o clip.vxm >/dev/null || fail "demogen"; }
# Starts "$@" in the background (standard input from $IN), sends signal $1
# after $2 s and checks that the program ends within 3 s of it; sets rc.
signal_ends() {
  local sig=$1 after=$2
  shift 2
  "$@" <"${IN:-/dev/null}" >out 2>err &
  local pid=$! t0
  sleep "$after"
  kill -0 $pid 2>/dev/null || fail "$1 ended before the signal"
  kill -"$sig" $pid
  t0=$(date +%s%N)
  for _ in $(seq 30); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  if kill -0 $pid 2>/dev/null; then
    kill -KILL $pid
    fail "$* ignored SIG$sig"
  fi
  wait $pid
  rc=$?
  echo "SIG$sig ended $1 in $(( ($(date +%s%N) - t0) / 1000000 )) ms, exit status $rc"
}

case $case in
  signals)
    clip 2
    signal_ends INT 1 "$vxm" play clip.vxm --audio-only --loop 0
    [ $rc -eq 130 ] || fail "vxm play: status $rc, want 130 (ended by SIGINT)"
    signal_ends TERM 1 "$vxm" play clip.vxm --audio-only --loop 0
    [ $rc -eq 143 ] || fail "vxm play: status $rc, want 143"
    signal_ends TERM 1 "$player" /L clip.vxm
    [ $rc -eq 143 ] || fail "vexoplay: status $rc, want 143"
    # An encode waiting on a pipe that never ends: no output, no temporary.
    "$vxm" decode clip.vxm -o pictures.y4m >/dev/null || fail "decode"
    mkfifo feed
    (head -c 20000 pictures.y4m; sleep 30) >feed &
    feeder=$!
    IN=feed signal_ends INT 1 "$vxm" encode - -o out.vxm
    kill $feeder 2>/dev/null
    [ $rc -ne 0 ] || fail "an interrupted encode exited 0"
    ls out.vxm* 2>/dev/null && fail "the interrupted encode left files"
    # A decode held up by a full pipe, its .yuv half written: no temporary left.
    mkfifo jam.y4m
    (exec 3<>jam.y4m; sleep 30) &
    holder=$!
    signal_ends TERM 1 "$vxm" decode clip.vxm -o jam.y4m -o big.yuv
    kill $holder 2>/dev/null
    [ $rc -eq 143 ] || fail "vxm decode: status $rc, want 143"
    ls big.* 2>/dev/null && fail "the interrupted decode left files"
    ;;
  same_file)
    clip
    "$vxm" decode clip.vxm -o same.y4m >/dev/null || fail "decode"
    cp same.y4m before.y4m
    ln same.y4m other-name.y4m
    for out in same.y4m other-name.y4m; do
      "$vxm" encode same.y4m -o "$out" --force >out 2>err && fail "encode onto its own input $out exited 0"
      has err "is the input"
    done
    cmp same.y4m before.y4m || fail "the source was changed"
    # A name whose extension says something else than a movie.
    "$vxm" encode same.y4m -o out.wav >out 2>err && fail "a movie named out.wav was written"
    has err "not named .vxm"
    [ ! -e out.wav ] || fail "out.wav exists"
    "$vxm" encode same.y4m -o out.wav --force >out 2>err || fail "--force did not write"
    "$vxm" info out.wav >/dev/null || fail "the forced output is no movie"
    "$vxm" decode clip.vxm -o clip.vxm --format y4m --force >out 2>err && fail "decode onto its input exited 0"
    has err "is the input"
    "$vxm" info clip.vxm >/dev/null || fail "decode damaged its input"
    "$vxm" decode clip.vxm -o pic.wav --format y4m >out 2>err && fail "pic.wav written as Y4M"
    has err "does not fit --format y4m"
    ;;
  messages)
    clip
    "$player" '/?' >out 2>err
    [ $? -eq 1 ] || fail "/? exit code"
    has err "Vexo Video Player Help"
    "$player" /Lx clip.vxm >out 2>err
    [ $? -eq 1 ] || fail "/Lx exit code"
    has err "Vexo Video Player Help"
    mkdir folder.vxm
    for name in missing.vxm folder.vxm; do
      "$player" "$name" >out 2>err
      [ $? -eq 1 ] || fail "$name: exit code"
      has err "Error opening file."
    done
    has err "vexoplay: folder.vxm: Is a directory"
    "$player" missing.vxm >out 2>err
    has err "vexoplay: missing.vxm: No such file or directory"
    "$vxm" info missing.vxm >out 2>err
    has err "vxm info: missing.vxm: No such file or directory"
    # A bad option: one line naming it, one line of usage, not the help.
    for args in "encode --bogus" "decode clip.vxm --bogus" "info clip.vxm --bogus" "play clip.vxm --bogus" \
                "bundle clip.vxm --bogus" "decode clip.vxm --start x -o a.y4m" "encode clip.y4m -o a.vxm --threads 3"; do
      "$vxm" $args >out 2>err && fail "$args exited 0"
      [ "$(wc -l <err)" -eq 2 ] || fail "$args: $(wc -l <err) lines of error"
      grep -q "^vxm [a-z]*: .*\(--bogus\|--start\|--threads\)" err || fail "$args: the option is not named"
      grep -q "^usage: vxm " err || fail "$args: no usage hint"
    done
    # Versions: one number from the build, exit 0.
    for p in "$player" "$vxm"; do
      v=$("$p" --version) || fail "$p --version exit code"
      echo "$v" | grep -qE '^(vexoplay|vxm) [0-9]+(\.[0-9]+)*$' || fail "version line: $v"
    done
    ;;
  pipes)
    clip
    "$vxm" decode clip.vxm -o file.y4m -o file.wav >/dev/null || fail "decode to files"
    "$vxm" decode - -o - <clip.vxm >piped.y4m 2>err || fail "decode - -o -"
    cmp file.y4m piped.y4m || fail "piped Y4M differs"
    has err "30 frames decoded"
    "$vxm" decode clip.vxm -o - --format wav | cat >piped.wav || fail "decode --format wav"
    cmp <(tail -c +45 file.wav) <(tail -c +45 piped.wav) || fail "piped WAV samples differ"
    "$vxm" decode clip.vxm -o /dev/null --format yuv >out 2>err || fail "decode to /dev/null"
    mkfifo fifo.y4m
    cat fifo.y4m >from-fifo.y4m &
    "$vxm" decode clip.vxm -o fifo.y4m >out 2>err || fail "decode into a FIFO"
    wait
    cmp file.y4m from-fifo.y4m || fail "FIFO output differs"
    [ -p fifo.y4m ] || fail "the FIFO was replaced"
    # Progress on a terminal only, as encode shows it.
    script -qec "$vxm decode clip.vxm -o /dev/null --format yuv" /dev/null | tr '\r' '\n' >tty.txt ||
      fail "decode on a terminal"
    grep -q '^\[#*\] 30/30 frames ' tty.txt || fail "no progress on a terminal: $(cat tty.txt)"
    "$vxm" decode clip.vxm -o /dev/null --format yuv >out 2>err || fail "decode off a terminal"
    grep -q 'frames .* fps' err && fail "progress off a terminal"
    "$vxm" info - <clip.vxm >out 2>err || fail "info -"
    has out "duration        0:01.000"
    # inspect: --json one array, --jsonl one object per line.
    "$vxm" inspect clip.vxm --json >frames.json || fail "inspect --json"
    "$vxm" inspect clip.vxm --jsonl >frames.jsonl || fail "inspect --jsonl"
    python3 - <<'PY' || fail "inspect's JSON"
import json
array = json.load(open("frames.json"))
lines = [json.loads(l) for l in open("frames.jsonl")]
assert len(array) == 30 and array == lines and array[0]["frame"] == 1 and array[0]["key"] is True
PY
    "$vxm" encode - -o - <file.y4m >piped.vxm 2>err || fail "encode - -o -"
    "$vxm" info piped.vxm >out || fail "the piped movie does not open"
    has out "frames          30"
    ;;
  writes)
    # Each output gets a frame in one write: 30 frames into four outputs
    # take about 4 x 30 writes (plus headers), not one per row.
    clip
    # LeakSanitizer cannot run under ptrace; a sanitizer build still checks the rest.
    ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
      strace -f -e trace=write -o trace.txt "$vxm" decode clip.vxm -o o.y4m -o o.yuv -o o.wav -o o.raw \
      --surface rgb32 >out 2>err || fail "decode under strace"
    writes=$(grep -c 'write(' trace.txt)
    echo "$writes writes for 30 frames in four outputs"
    [ "$writes" -le 130 ] || fail "$writes writes"
    ;;
  truncated)
    clip
    size=$(stat -c %s clip.vxm)
    head -c $((size * 2 / 3)) clip.vxm >cut.vxm
    "$vxm" info cut.vxm >out 2>err
    [ $? -eq 1 ] || fail "info on a cut movie: exit code"
    has out "size            $((size * 2 / 3)) bytes (the header says $size): truncated"
    complete=$(sed -n 's/^truncated *\([0-9]*\) of 30 frames complete$/\1/p' out)
    [ -n "$complete" ] && [ "$complete" -gt 0 ] || fail "no count of complete frames"
    "$vxm" decode cut.vxm -o cut.y4m >out 2>err
    [ $? -eq 1 ] || fail "decode of a cut movie: exit code"
    has out "$complete frames decoded"
    has err "the movie is truncated, $complete of 30 frames complete"
    # From a pipe the same: the frames there are, then the truncation.
    "$vxm" info - <cut.vxm >out 2>err
    [ $? -eq 1 ] || fail "info on a cut movie from a pipe: exit code"
    has out "truncated       $complete of 30 frames complete"
    "$vxm" decode - -o piped.y4m <cut.vxm >out 2>err
    [ $? -eq 1 ] || fail "decode of a cut movie from a pipe: exit code"
    has err "the movie is truncated, $complete of 30 frames complete"
    cmp -s piped.y4m cut.y4m || fail "a cut movie decodes differently from a pipe"
    "$vxm" bundle cut.vxm -o cut.bundle >out 2>err && fail "a cut movie was bundled"
    has err "The file is shorter than the movie it holds."
    "$player" /s cut.vxm >out 2>err
    [ $? -eq 1 ] || fail "player on a cut movie: exit code"
    has err "Total frames played: $complete"
    has err "frame $((complete + 1)) of 30 cannot be read"
    ;;
  bundle)
    clip
    # In the build tree, without --player: the player beside vxm.
    "$vxm" bundle clip.vxm -o bundled >out 2>err || fail "bundle from the build tree"
    [ -x bundled ] || fail "the bundle is not executable"
    "$vxm" bundle clip.vxm -o refused --switches "/L3 /L3" >out 2>err && fail "switches the player refuses were taken"
    has err "would refuse the switches"
    [ ! -e refused ] || fail "a refused bundle was written"
    "$vxm" bundle clip.vxm -o refused --switches "/Lx" >out 2>err && fail "/Lx was taken"
    ;;
  encode_warnings)
    clip
    "$vxm" decode clip.vxm -o pictures.y4m -o sound.wav >/dev/null || fail "decode"
    sed '1s/C420jpeg/C420mpeg2/; 1s/A1:1/A10:11/' pictures.y4m >tagged.y4m
    "$vxm" encode tagged.y4m -o tagged.vxm >out 2>err || fail "encode tagged"
    has err "the pixel aspect 10:11 is not kept"
    has err "the chroma siting 420mpeg2 is not kept"
    grep -q "converted" err && fail "4:2:0 8-bit pictures were said to be converted"
    # The luma planes alone as a mono stream, through a pipe.
    python3 -c '
import sys
data = open(sys.argv[1], "rb").read()
head, rest = data.split(b"\n", 1)
w = int(head.split(b" W")[1].split()[0]); h = int(head.split(b" H")[1].split()[0])
frame = 6 + w * h + 2 * ((w + 1) // 2) * ((h + 1) // 2)
out = [head.replace(b"C420jpeg", b"Cmono") + b"\n"]
out += [rest[i:i + 6 + w * h] for i in range(0, len(rest), frame)]
sys.stdout.buffer.write(b"".join(out))' pictures.y4m >mono.y4m || fail "making mono.y4m"
    "$vxm" encode - -o mono.vxm <mono.y4m >out 2>err || fail "encode a mono stream"
    has err "standard input: mono pictures are converted to 4:2:0 8-bit"
    [ "$("$vxm" info mono.vxm | grep '^frames')" = "$("$vxm" info clip.vxm | grep '^frames')" ] ||
      fail "the mono stream lost frames"
    "$vxm" encode pictures.y4m --audio sound.wav --bitrate 20 -o low.vxm >out 2>err || fail "encode at 20 kbit/s"
    has err "the sound alone takes"
    "$vxm" encode pictures.y4m --audio sound.wav --bitrate 20 --audio-quality 0 -o lower.vxm >out 2>err ||
      fail "--audio-quality"
    [ "$(stat -c %s lower.vxm)" -lt "$(stat -c %s low.vxm)" ] || fail "--audio-quality 0 did not shrink the movie"
    ;;
  no_display)
    clip
    env -u DISPLAY -u WAYLAND_DISPLAY "$player" clip.vxm >out 2>err
    [ $? -eq 1 ] || fail "no display: exit code"
    has err "Error creating window."
    has err "no display can be reached"
    ;;
  *)
    fail "unknown case $case"
    ;;
esac
echo PASS
