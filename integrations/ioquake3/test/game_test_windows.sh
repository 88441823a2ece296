#!/usr/bin/env bash
# Kestrix integration for ioquake3 (GPLv2 or later, see ../COPYING.txt).
# The Windows game: the patched client cross-built for i686 Windows
# (build_windows.sh) with the shipping kxcl.dll, under 32-bit Wine on an
# Xvfb of its own, against the patched Linux dedicated server on loopback,
# in a network namespace with only loopback where the system allows it.
# Checked from the server's log and files and the client's qconsole.log:
# the handshake with the signed Windows agent update installed and loaded,
# a cvar out of the server's range logged, a server screenshot through
# DirectDraw with the game in front and one from the finished frame with
# another window in front (both decoded and looked at), kx_GetSs with its
# log line, a disconnect and a reconnect. The module's longest call in each
# phase is printed (kxframes) for the notes.
#
#   integrations/ioquake3/test/game_test_windows.sh
#
# Exits 77 with one line when the engine's source is not found, or when
# this machine cannot run the 32-bit Windows client (a kernel without
# 32-bit programs, no 32-bit Wine or Mesa). Logs and files stay in
# build/ioquake3/game-test-windows; the client's home is in the Wine prefix
# build/ioquake3/wine32.
set -uo pipefail
. "$(dirname "$0")/../lib.sh"

work=$kx_out/game-test-windows
if [ -z "${KX_IOQ3_NETNS:-}" ] && [ -z "${KX_IOQ3_XVFB:-}" ]; then
  source=$(kx_find_source)
  if [ -z "$source" ]; then
    echo "skipped: no ioquake3 source (set KX_IOQ3_SOURCE, or put the fixture at ../shared/fixtures/ioquake3/ beside the project)"
    exit 77
  fi
  missing=$(kx_wine_missing)
  if [ -n "$missing" ]; then
    echo "skipped: $missing"
    exit 77
  fi
  kx_check_openarena || { echo "FAIL  OpenArena is installed"; exit 1; }
  started=$SECONDS
  bash "$kx_here/build_windows.sh" "$source" > "$kx_out/build-windows.log" 2>&1 ||
    { tail -n 30 "$kx_out/build-windows.log"; echo "FAIL  the Windows game builds"; exit 1; }
  echo "ok    the Windows game builds ($((SECONDS - started)) s, in $kx_win)"
  mkdir -p "$work"
  cc -O2 -o "$kx_out/png_check" "$kx_here/test/png_check.c" -lpng || { echo "FAIL  png_check builds"; exit 1; }
fi
kx_private_network "$0" "$@"
if [ -z "${DISPLAY:-}" ] || [ -z "${KX_IOQ3_XVFB:-}" ]; then
  export KX_IOQ3_XVFB=1 KX_XVFB_SCREEN=1024x768x24
  exec "$kx_root/scripts/with_xvfb.sh" bash "$0" "$@"
fi

kx_test_files="server.log, client.log (the client's qconsole.log), server-home/kestrix, $kx_wine_home/kx"
. "$kx_root/integrations/game_checks.sh"
trap 'kx_stop_wine' EXIT
network=loopback
[ -n "${KX_IOQ3_NETNS:-}" ] && network="a network namespace with only loopback"
echo "ok    running in $network, display $DISPLAY"
port=27960
[ -z "${KX_IOQ3_NETNS:-}" ] && port=$((20000 + RANDOM % 30000))
srv=$work/server.log cl=$kx_wine_home/baseoa/qconsole.log
me='client [0-9]+ \(KxWindows\)'
check "the Wine prefix is ready" kx_wine_boot
check "the session's files are made" kx_prepare_session_windows "$work"
cp "$kx_out/png_check" "$work/"

kx_start_server "$work" "$port"
check "the Linux server starts with the server SDK" kx_wait "$srv" "Kestrix: anti-cheat ready \(server SDK " 60
kx_wait "$srv" "AAS initialized" 60
kx_server_cmd "addbot sarge 2"
kx_start_client_windows "$work" "$port" KxWindows +set cl_kxFrameStats 2
check "the Windows client renders through Wine's OpenGL" kx_wait "$cl" "GL_RENDERER: " 120
grep -m1 "GL_RENDERER: " "$cl" | sed 's/^/      /'
check "the client loads the shipping kxcl.dll from its folder" \
  kx_wait "$cl" "Kestrix: module .*\\\\kxcl\.dll, version [0-9]+, home C:\\\\users\\\\.*\\\\AppData\\\\Roaming\\\\Quake3\\\\kx" 30

# kxframes typed at the console: the module's longest call since the last
# one; with cl_kxFrameStats 2 each call over 2 ms of processor time is
# printed too, after the lines the module printed in it (shown with it).
phase_from=1
phase_frames() {
  local before
  before=$(kx_count "$cl" "^kxframes: [0-9]+ frames")
  kx_type_windows "/kxframes" || return 0
  for _ in $(seq 1 100); do
    [ "$(kx_count "$cl" "^kxframes: [0-9]+ frames")" -gt "$before" ] && break
    sleep 0.1
  done
  echo "      $1: $(grep -a "^kxframes: [0-9]* frames" "$cl" | tail -n 1 | sed 's/^kxframes: //')"
  tail -n +"$phase_from" "$cl" | grep -a -B1 "^kxframes: a module call of" | grep -av "^--" | cut -c1-200 |
    sed 's/^/        /'
  phase_from=$(($(wc -l < "$cl") + 1))
}

check "the handshake with the Windows client's module" \
  kx_wait "$srv" "handshake with $me done: session [0-9A-F]{8}, enciphered link, agent 132" 180
check "the server sent the signed Windows agent 132" grep -Eq "sending wa000132.htm to $me: [0-9]+ bytes in [0-9]+ pieces" "$srv"
check "the agent 132 is installed as kxag.dll in the module's home" \
  cmp -s "$kx_wine_home/kx/kxag.dll" "$kx_win/agents/kxagent_new.dll"
kx_wait "$srv" "$me holds 1 scan signatures?" 30
phase_frames "start-up, map load, the handshake, the agent's arrival and load"
check "the game's window is found" test -n "$(kx_window_windows)"
ver_shown() { kx_type_windows kx_Ver && kx_wait "$cl" 'Kestrix Client \(v[0-9.]+ \| A132\) Enabled' 30; }
check "kx_Ver typed at the console (no slash): the module runs agent 132" ver_shown

# A cvar out of range: the module warns the player, the server logs it.
kx_type_windows "/set com_maxfps 500"
check "the client's console shows the module's *WARNING* for com_maxfps" kx_wait "$cl" '\*WARNING\*.*com_maxfps' 60
check "the server logs the violation" \
  kx_wait "$srv" "VIOLATION by $me: com_maxfps = \"500\" breaks the rule \"com_maxfps in 30 125\"" 60
kx_type_windows "/set com_maxfps 85"
check "and a line when the value is back inside the rule" \
  kx_wait "$srv" "$me: com_maxfps = \"85\" is inside the rule \"com_maxfps in 30 125\" again" 60
phase_frames "steady play with a rule broken and mended"

# The player's own screenshot.
kx_type_windows "kx_GetSs"
check "kx_GetSs saved a screenshot" kx_wait "$cl" "Kestrix Client: Screenshot saved to " 90
local_shot=$(grep -ao "Screenshot saved to .*\.png" "$cl" | head -n 1 | sed 's/^Screenshot saved to //')
local_file=$kx_wine_home/kx/scrnshot/${local_shot##*\\}
check "the local screenshot is in the module's home ($local_shot)" test -s "$local_file"
check "its log line in kxsslog.htm" grep -q "${local_shot##*\\}.*Local Screenshot" "$kx_wine_home/kx/kxsslog.htm"
check_picture "local screenshot" "$local_file" 640 480

# server_shot N WHAT CODE: the server's Nth screenshot of this test saved
# after its MD5 check, and its picture, taken as WHAT says (the capture's
# result CODE).
server_shot() {
  local n=$1 what=$2 code=$3 saved path digest shown
  local done="screenshot kx[0-9]{6}.png of $me: [0-9]+ bytes, MD5 [0-9A-F]{32} checked, saved as "
  kx_server_cmd "kxscreenshot KxWindows"
  saved_n() { [ "$(kx_count "$srv" "$done")" -ge "$n" ]; }
  wait_saved_n() { for _ in $(seq 1 3000); do saved_n && return 0; sleep 0.1; done; return 1; }
  check "the server saved screenshot $n ($what) after its MD5 check" wait_saved_n
  saved=$(grep -Eo "$done.*" "$srv" | sed -n "${n}p")
  path=${saved##*saved as }
  digest=$(echo "$saved" | sed -n 's/.* MD5 \([0-9A-F]*\) checked.*/\1/p')
  check "its MD5 is the one the module announced" test "$(md5sum < "${path:-/dev/null}" | cut -c1-32 | tr a-f A-F)" = "$digest"
  check_picture "server screenshot $n" "$path" 200 150
  shown=$("$work/png_check" "$path" 200 150 2>/dev/null | sed -n 's/.* result \([0-9]*\)$/\1/p')
  check "it was taken $what (result ${shown:-?})" test "${shown:-0}" = "$code"
  cp "$path" "$work/server-shot-$n.png" 2>/dev/null
}
# The server's first screenshot comes with the handshake: the game is in
# front, the module reads the screen through DirectDraw.
game_in_front() { timeout 10 xdotool windowfocus --sync "$(kx_window_windows)"; }
check "the game's window has the focus" game_in_front
server_shot 1 "through DirectDraw with the game in front" 177
phase_frames "the first server screenshot"

# Leave and come back: a new handshake, the server goes on.
# One line: the menu that comes after the disconnect takes the keys.
kx_type_windows "/disconnect; wait 300; connect 127.0.0.1:$port"
check "the server saw the client leave" kx_wait "$srv" "$me left: [0-9]+ violation\(s\), 1 screenshot\(s\) saved" 60
reconnected() { [ "$(kx_count "$srv" "handshake with $me done")" -ge 2 ]; }
wait_reconnected() { for _ in $(seq 1 1200); do reconnected && return 0; sleep 0.1; done; return 1; }
check "a new handshake after reconnecting" wait_reconnected
kx_server_cmd "kxclients"
check "the server goes on with the client linked again" kx_wait "$srv" "KxWindows .* agent 132, linked, 0 violations" 30
phase_frames "the reconnection"

# Another Wine window in front: the module takes the game's finished frame.
kx_wine notepad > "$work/notepad.log" 2>&1 &
notepad=$!
kx_pids+=("$notepad")
notepad_in_front() {
  local w
  w=$(xdotool search --onlyvisible --name 'Notepad' 2>/dev/null | head -n 1)
  [ -n "$w" ] && timeout 10 xdotool windowfocus --sync "$w"
}
wait_notepad() { for _ in $(seq 1 300); do notepad_in_front && return 0; sleep 0.1; done; return 1; }
check "another Wine window takes the front" wait_notepad
server_shot 2 "from the game's finished frame with another window in front" 178
kill -9 "$notepad" 2>/dev/null
wait "$notepad" 2>/dev/null
# Wine may keep the game inactive once the other window is gone: a click
# in its window makes it the active one again
xdotool mousemove --window "$(kx_window_windows)" 400 300 click 1 2>/dev/null
game_in_front
phase_frames "the second server screenshot, the game behind another window"

check "the server is still running" kill -0 "$kx_server_pid"
check "the client is still running" kill -0 "$kx_client_pid"
kx_type_windows "/quit"
kx_server_cmd "quit"
cp "$cl" "$work/client.log" 2>/dev/null
finish
