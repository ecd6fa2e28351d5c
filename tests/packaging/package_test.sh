#!/usr/bin/env bash
# The Debian package, built with cpack from a finished build.
#
#   package_test.sh contents CPACK BUILD_DIR
#     builds the package, checks its files, and runs what it holds from a
#     folder it is unpacked into: nothing on the machine changes.
#   package_test.sh install CPACK BUILD_DIR
#     builds it, installs it with apt-get, runs the programs from the PATH
#     and removes it again, purged, leaving the machine as it was. Only as root in CI (CI=true), and never when a
#     quorvane package is installed already; otherwise skipped (status 77)
#     with the reason.
set -euo pipefail
mode=$1 cpack=$2 build=$3
SKIP=77

fail() { echo "FAILED: $*" >&2; exit 1; }
check() { local what=$1; shift; "$@" || fail "$what"; }

if [ "$mode" = install ]; then
  [ "${CI:-}" = true ] || { echo "skipped: installs a package on the machine, done only in CI (CI=true)"; exit $SKIP; }
  [ "$(id -u)" -eq 0 ] || { echo "skipped: installing a package needs root"; exit $SKIP; }
  if dpkg-query -W -f='${Status}' quorvane 2>/dev/null | grep -q "ok installed"; then
    echo "skipped: a quorvane package is installed already; it is left as it is"
    exit $SKIP
  fi
fi

work=$(mktemp -d)
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack"; }
debs=("$work"/out/quorvane_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "not one package: ${debs[*]}"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
echo "built $(basename "$deb")"

# Runs the window program from `root` (a prefix's parent: / or the unpacked
# package) with its home at $1 from the empty folder $2, on the offscreen
# platform, for a few seconds; it must still be running then.
run_window() {
  local program=$1 home=$2 from=$3 status=0
  mkdir -p "$from"
  (cd "$from" && QT_QPA_PLATFORM=offscreen QUORVANE_HOME="$home" timeout 4 "$program" >"$work/window.out" 2>&1) ||
    status=$?
  [ "$status" -eq 124 ] || { cat "$work/window.out" >&2; fail "$program ended with status $status"; }
  check "the home's state file" test -f "$home/state.txt"
  check "the home's start screen" cmp -s "$home/temp_images/start_screen.png" "$(dirname "$program")/../share/quorvane/start_screen.png"
  check "the home's output folder" test -d "$home/output_images"
  check "said where it works" grep -q "Quorvane works in $home" "$work/window.out"
  [ -z "$(ls -A "$from")" ] || fail "wrote into the folder it was started from: $(ls -A "$from")"
}

if [ "$mode" = contents ]; then
  # Exactly these files.
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort >"$work/files"
  sort >"$work/expected" <<'END'
./usr/bin/quorvane
./usr/bin/quorvane-render
./usr/lib/libquorvane_mp4.so
./usr/share/applications/quorvane.desktop
./usr/share/bash-completion/completions/quorvane-render
./usr/share/icons/hicolor/256x256/apps/quorvane.png
./usr/share/man/man1/quorvane-render.1.gz
./usr/share/man/man1/quorvane.1.gz
./usr/share/quorvane/start_screen.png
./usr/share/quorvane/state.txt
END
  diff -u "$work/expected" "$work/files" || fail "the package's files"
  for field in Depends Section Description Maintainer; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "no $field"
  done
  dpkg-deb -f "$deb" Depends | grep -q libqt6widgets6 || fail "Depends lacks Qt: $(dpkg-deb -f "$deb" Depends)"
  dpkg-deb -f "$deb" Depends | grep -q libavcodec || fail "Depends lacks FFmpeg: $(dpkg-deb -f "$deb" Depends)"

  root=$work/root
  dpkg-deb -x "$deb" "$root"
  usr=$root/usr
  out=$("$usr/bin/quorvane-render" --version)
  [ "$out" = "quorvane-render (Quorvane) $version" ] || fail "--version says \"$out\", the package is $version"
  check "the desktop entry" desktop-file-validate "$usr/share/applications/quorvane.desktop"
  # Started with the link it opens: the desktop hands quorvane:// links to it.
  grep -qx "Exec=quorvane %u" "$usr/share/applications/quorvane.desktop" || fail "Exec is not quorvane %u"
  grep -qx "MimeType=x-scheme-handler/quorvane;" "$usr/share/applications/quorvane.desktop" ||
    fail "the desktop entry does not take quorvane:// links"
  grep -qx "Icon=quorvane" "$usr/share/applications/quorvane.desktop" || fail "Icon is not quorvane"
  # The icon: a 256 x 256 picture made by the program itself.
  "$usr/bin/quorvane-render" --from "$usr/share/icons/hicolor/256x256/apps/quorvane.png" -o "$work/icon-again.png" ||
    fail "the icon is no picture of the program's"
  check "the icon renders again the same" cmp "$usr/share/icons/hicolor/256x256/apps/quorvane.png" "$work/icon-again.png"
  # Manual pages without a warning from groff.
  for page in "$usr"/share/man/man1/*.1.gz; do
    warnings=$(zcat "$page" | groff -man -ww -z -t 2>&1)
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  done
  # The manual page of quorvane-render describes exactly the options its
  # --help lists: each one heads an entry (".TP" then the option).
  "$usr/bin/quorvane-render" --help | awk '/^  -/ {print $1}' | sort >"$work/help-options"
  zcat "$usr/share/man/man1/quorvane-render.1.gz" |
    awk 'tp && /^\.B/ {for (i = 2; i <= NF; i++) if ($i ~ /^\\-/) {gsub(/\\/, "", $i); gsub(/[",]/, "", $i); print $i}} {tp = /^\.TP/}' |
    sort >"$work/man-options"
  [ -s "$work/help-options" ] || fail "no options in --help"
  diff -u "$work/help-options" "$work/man-options" || fail "quorvane-render.1's options are not those of --help"
  # The completion offers the options.
  offered=$(bash -c 'source "$1"; COMP_WORDS=(quorvane-render --fr); COMP_CWORD=1; _quorvane_render; echo "${COMPREPLY[*]}"' \
    _ "$usr/share/bash-completion/completions/quorvane-render")
  [ "$offered" = "--from --frames --frames-from" ] || fail "completing --fr offers \"$offered\""
  # A movie needs the encoder module, loaded from lib/ beside bin/.
  LD_DEBUG=files "$usr/bin/quorvane-render" --view 62.9@4,4,5,5 --movie "$work/zoom.mp4" --frames 3 --size 16 \
    2>"$work/loading" || fail "the unpacked quorvane-render cannot make a movie"
  grep -q "file=$usr/bin/../lib/libquorvane_mp4.so \[0\];  dynamically loaded" "$work/loading" ||
    fail "the encoder module was not loaded from the package: $(grep libquorvane_mp4 "$work/loading")"
  [ "$(head -c 8 "$work/zoom.mp4" | tail -c 4)" = ftyp ] || fail "zoom.mp4 is no MP4 file"
  run_window "$usr/bin/quorvane" "$work/home" "$work/started-here"
  # A bad link: refused with status 2, before anything is made.
  status=0
  QT_QPA_PLATFORM=offscreen QUORVANE_HOME="$work/linked-home" "$usr/bin/quorvane" 'quorvane://view/62.9@1,2' \
    >"$work/link.out" 2>&1 || status=$?
  [ "$status" -eq 2 ] || { cat "$work/link.out" >&2; fail "a bad link ended with status $status, not 2"; }
  grep -q 'bad view text' "$work/link.out" || fail "a bad link was not explained: $(cat "$work/link.out")"
  [ ! -e "$work/linked-home" ] || fail "a bad link made the home"
  echo "package contents: ok"
  exit 0
fi

[ "$mode" = install ] || fail "unknown mode $mode"
removed=false
remove() {
  [ "$removed" = true ] && return
  removed=true
  DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -q quorvane >"$work/remove.log" 2>&1 ||
    { cat "$work/remove.log" >&2; echo "FAILED: apt-get remove --purge quorvane" >&2; }
}
trap 'remove; cleanup' EXIT
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$deb" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "apt-get install $deb"; }
[ "$(command -v quorvane-render)" = /usr/bin/quorvane-render ] || fail "quorvane-render on the PATH is $(command -v quorvane-render)"
out=$(quorvane-render --version)
[ "$out" = "quorvane-render (Quorvane) $version" ] || fail "--version says \"$out\""
check "the installed desktop entry" desktop-file-validate /usr/share/applications/quorvane.desktop
run_window "$(command -v quorvane)" "$work/home" "$work/started-here"
remove
[ ! -e /usr/bin/quorvane-render ] || fail "quorvane-render is still there after removing the package"
# Purged: not even a record of it is left.
dpkg-query -W quorvane >/dev/null 2>&1 && fail "dpkg still knows quorvane: $(dpkg-query -W -f='${Status}' quorvane)"
echo "package install: ok"
