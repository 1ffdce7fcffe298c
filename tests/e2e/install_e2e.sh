#!/usr/bin/env bash
# cmake --install into a temporary prefix, then the installed programs as a
# desktop and a shell would use them: versions, a bundle made with the
# installed player, the manual pages, the bash completion of vxm, the desktop
# entry and the MIME type of .vxm files.
# Usage: install_e2e.sh BUILD_DIR
set -uo pipefail
build=$1
if [ -z "${PRIVATE_X:-}" ]; then
  exec bash "$(dirname "$0")/../private_x.sh" bash "$0" "$@"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
export VEXOPLAY_DIALOGS=stderr SDL_AUDIODRIVER=dummy XDG_CONFIG_HOME="$work/config"
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || fail "cmake --install: $(cat "$work/install.log")"
for f in bin/vexoplay bin/vxm share/man/man1/vexoplay.1 share/man/man1/vxm.1 \
         share/bash-completion/completions/vxm share/applications/vexoplay.desktop \
         share/mime/packages/vexoplay-vxm.xml; do
  [ -f "$prefix/$f" ] || fail "$f was not installed"
done
[ -x "$prefix/bin/vexoplay" ] && [ -x "$prefix/bin/vxm" ] || fail "the programs are not executable"

# The installed programs, away from the build tree.
cd "$work"
"$prefix/bin/vxm" --version | grep -qE '^vxm [0-9.]+$' || fail "vxm --version"
"$prefix/bin/vexoplay" --version | grep -qE '^vexoplay [0-9.]+$' || fail "vexoplay --version"
"$prefix/bin/vxm" demogen clip --size 64x48 --seconds 1 -o clip.vxm >/dev/null || fail "demogen"
timeout 60 "$prefix/bin/vexoplay" clip.vxm 2>err || fail "the installed player: $(cat err)"
"$prefix/bin/vxm" bundle clip.vxm -o bundled >out 2>err || fail "bundle with the installed player: $(cat err)"
grep -q "player $(stat -c %s "$prefix/bin/vexoplay") bytes" out || fail "the bundle did not take the installed player"
timeout 60 ./bundled 2>err || fail "the bundle does not play: $(cat err)"

# Manual pages: groff reads them without a warning, and they list the keys.
for page in vexoplay vxm; do
  groff -man -Tutf8 -ww -z "$prefix/share/man/man1/$page.1" 2>"$work/groff" || fail "groff $page.1"
  [ ! -s "$work/groff" ] || fail "$page.1: $(cat "$work/groff")"
done
man -l "$prefix/share/man/man1/vexoplay.1" 2>/dev/null | grep -q "10 seconds back or forward" || fail "no keys in vexoplay.1"

# Bash completion: commands, then a command's options.
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _vxm; echo "${COMPREPLY[*]}"' \
    _ "$prefix/share/bash-completion/completions/vxm" "$@"
}
[ "$(complete_words vxm de)" = "decode demogen" ] || fail "completion of commands: $(complete_words vxm de)"
[ "$(complete_words vxm decode clip.vxm --fo)" = "--format --force" ] ||
  fail "completion of options: $(complete_words vxm decode clip.vxm --fo)"
[ "$(complete_words vxm info cl)" = "clip.vxm" ] || fail "completion of movies: $(complete_words vxm info cl)"

# The desktop entry and the MIME type: *.vxm is video/x-vxm, opened by vexoplay.
desktop-file-validate "$prefix/share/applications/vexoplay.desktop" || fail "desktop entry"
grep -q '^MimeType=video/x-vxm;$' "$prefix/share/applications/vexoplay.desktop" || fail "no MIME type in the entry"
update-mime-database "$prefix/share/mime" 2>/dev/null || fail "update-mime-database"
grep -q '^video/x-vxm:\*\.vxm$' "$prefix/share/mime/globs" || fail "*.vxm is not video/x-vxm"
grep -q 'VXM' "$prefix/share/mime/magic" || fail "no magic for VXM"
echo PASS
