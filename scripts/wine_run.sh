#!/usr/bin/env bash
# Runs a Windows program under Wine, headless: the cross-compiling emulator
# of the win32 and win64 presets.
#   scripts/wine_run.sh 32|64 PROGRAM [ARGS...]
# A private Wine prefix under build/wine/, no debug chatter, no Mono or Gecko
# install dialogs. Without DISPLAY a private Xvfb is started for the run.
# With KX_WINE_EXPECT set (an extended regular expression), the run passes
# only when the program exits 0 AND printed a matching line: Wine can exit 0
# without having run anything (a 32-bit program under wine64 alone does).
# With KX_WINE_LOCALE (say ja_JP.UTF-8) the program runs in that Unix
# locale, from which Wine takes its code pages (Japanese: ANSI code page
# 932). The locale is compiled once into build/wine/locale/, leaving the
# system's own locales alone; one that cannot be made fails the run.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bits=$1
shift
case $bits in
  64) loader=/usr/lib/wine/wine64 ;;
  32) loader=/usr/lib/wine/wine ;;
  *) echo "wine_run: first argument must be 32 or 64" >&2; exit 2 ;;
esac
if [ ! -x "$loader" ]; then
  echo "wine_run: $loader is missing (the ${bits}-bit Wine is not installed)" >&2
  exit 2
fi
export WINEPREFIX=${KX_WINEPREFIX:-$here/build/wine/prefix$bits}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$(dirname "$WINEPREFIX")"

run=("$loader")
if [ -n "${KX_WINE_LOCALE:-}" ]; then
  locales=$here/build/wine/locale
  if [ ! -e "$locales/$KX_WINE_LOCALE/LC_CTYPE" ]; then
    mkdir -p "$locales"
    made=$locales/.making.$$
    rm -rf "$made"
    if ! localedef -i "${KX_WINE_LOCALE%%.*}" -f "${KX_WINE_LOCALE#*.}" "$made"; then
      echo "wine_run: cannot make the locale $KX_WINE_LOCALE (localedef; Debian package locales)" >&2
      rm -rf "$made"
      exit 2
    fi
    rm -rf "${locales:?}/$KX_WINE_LOCALE"
    mv "$made" "$locales/$KX_WINE_LOCALE"
  fi
  # Set for the program only: this shell cannot take the locale itself.
  run=(env "LOCPATH=$locales" "LC_ALL=$KX_WINE_LOCALE" "$loader")
fi

xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    # Wine's server outlives the program by a few seconds; it must not keep
    # talking to an X server that is going away.
    for server in /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver; do
      if [ -x "$server" ]; then "$server" -k 2>/dev/null; break; fi
    done
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  [ -n "${log:-}" ] && rm -f "$log"
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null; then
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  xvfb_pid=$!
  read -r -t 20 number <"$fifo" || number=
  rm -f "$fifo"
  [ -n "$number" ] && export DISPLAY=:$number
fi

if [ -z "${KX_WINE_EXPECT:-}" ]; then
  "${run[@]}" "$@"
  exit $?
fi
log=$(mktemp)
"${run[@]}" "$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
if [ "$status" -ne 0 ]; then
  echo "wine_run: exit status $status" >&2
  exit "$status"
fi
if ! grep -Eq -- "$KX_WINE_EXPECT" "$log"; then
  echo "wine_run: the program printed no line matching /$KX_WINE_EXPECT/: nothing ran" >&2
  exit 1
fi
