#!/usr/bin/env bash
# Kestrix integration for ioquake3 (GPLv2 or later, see COPYING.txt).
# Plays OpenArena with the module: the patched dedicated server on oa_dm1
# with two bots and the anti-cheat side (the server SDK), and the patched client with the
# module connected to it on loopback.
#
#   integrations/ioquake3/play.sh [--windows] [--headless] [--seconds N]
#
# In a window on your display, or with --headless under an Xvfb of its own
# (and in a network namespace of its own where the kernel allows it). With
# --seconds N the session ends by itself after N seconds (at least 90 with
# --headless: the server asks for a screenshot, which arrives at one piece a
# second, and the client runs kx_GetSs once). The engine's source is
# KX_IOQ3_SOURCE, else the fixture beside the project; what is missing is
# built first. The folder of the session (build/ioquake3/play) keeps the
# logs, the module's home and the server's screenshots.
#
# With --windows the player's client is the Windows game (build_windows.sh:
# the client cross-built for i686 Windows with the shipping kxcl.dll) under
# 32-bit Wine, its home in the Wine prefix build/ioquake3/wine32-play
# (AppData\Roaming\Quake3, the module's in kx), its console log there in
# baseoa/qconsole.log; with --headless its console lines are typed into its
# window (xdotool), as a player types them.
#
# In the window: the console (~) takes the module's commands, e.g.
# kx_CvarList, kx_GetSs, kx_Ver, and Tab completes them; "set com_maxfps
# 500" breaks the server's rule (30 to 125) and the module warns at once.
set -uo pipefail
. "$(dirname "$0")/lib.sh"

headless=0
seconds=0
windows=0
while [ $# -gt 0 ]; do
  case $1 in
    --headless) headless=1 ;;
    --seconds) seconds=${2:?--seconds needs a number}; shift ;;
    --windows) windows=1 ;;
    *) echo "usage: play.sh [--windows] [--headless] [--seconds N]" >&2; exit 2 ;;
  esac
  shift
done
if [ "$headless" = 1 ] && [ "$seconds" -gt 0 ] && [ "$seconds" -lt 90 ]; then
  echo "play.sh: --headless --seconds needs 90 or more for the server's screenshot to arrive" >&2
  exit 2
fi

work=$kx_out/play
kx_wine_use "$kx_out/wine32-play"
args=(--headless --seconds "$seconds")
[ "$windows" = 1 ] && args+=(--windows)
if [ -z "${KX_IOQ3_PLAYING:-}" ]; then
  source=$(kx_find_source)
  [ -n "$source" ] || { echo "play.sh: no ioquake3 source: set KX_IOQ3_SOURCE (the tarball or a tree)" >&2; exit 1; }
  kx_check_openarena || exit 1
  if [ "$windows" = 1 ]; then
    missing=$(kx_wine_missing)
    [ -z "$missing" ] || { echo "play.sh: the Windows game cannot run here: $missing" >&2; exit 1; }
    bash "$kx_here/build_windows.sh" "$source" || exit 1
  else
    kx_ensure_built "$source" || exit 1
    kx_prepare_session "$work" || exit 1
  fi
  export KX_IOQ3_PLAYING=1
  if [ "$headless" = 1 ]; then
    kx_private_network "$0" "${args[@]}"
    export KX_XVFB_SCREEN=1024x768x24
    exec "$kx_root/scripts/with_xvfb.sh" bash "$0" "${args[@]}"
  fi
  [ -n "${DISPLAY:-}" ] || { echo "play.sh: no DISPLAY: use --headless" >&2; exit 1; }
fi
if [ "$headless" = 1 ] && [ -n "${KX_IOQ3_NETNS:-}" ] && [ -z "${KX_IOQ3_XVFB_DONE:-}" ]; then
  export KX_IOQ3_XVFB_DONE=1
  exec "$kx_root/scripts/with_xvfb.sh" bash "$0" "${args[@]}"
fi
if [ "$windows" = 1 ]; then
  # the Wine prefix needs the display; the module's home is made in it
  kx_wine_boot || { echo "play.sh: the Wine prefix could not be made (see $kx_out/wineboot.log)" >&2; exit 1; }
  kx_prepare_session_windows "$work" || exit 1
  trap 'kx_stop_wine' EXIT
else
  trap 'kx_stop_all' EXIT
fi
client_log=$work/client.log client_home=$work/client-home
if [ "$windows" = 1 ]; then client_log=$kx_wine_home/baseoa/qconsole.log client_home=$kx_wine_home; fi
# A console line for the player's client: through its FIFO, or typed into
# the Windows game's window.
client_cmd() { if [ "$windows" = 1 ]; then kx_type_windows "/$*"; else kx_client_cmd "$*"; fi; }
port=27960
[ -z "${KX_IOQ3_NETNS:-}" ] && [ "$headless" = 1 ] && port=$((20000 + RANDOM % 30000))
say() { echo "[play] $*"; }

# A screenshot of every client every minute, and the rules of the session.
kx_start_server "$work" "$port" +set sv_kxScreenshotEvery 60
kx_wait "$work/server.log" "AAS initialized" 60 || { say "the server did not start: $work/server.log"; exit 1; }
kx_server_cmd "addbot sarge 2"
kx_server_cmd "addbot grism 2"
say "server on 127.0.0.1:$port (oa_dm1, two bots), rules: $(grep -v '^#' "$work/server-home/kestrix/cvar_rules.txt" | paste -sd, -)"
if [ "$windows" = 1 ]; then
  kx_start_client_windows "$work" "$port" Player
  say "the Windows client with the module connecting under Wine; its console lines are in $client_log"
else
  kx_start_client "$work" "$port" Player
  say "client with the module connecting; its console lines are in $client_log"
fi
if [ "$headless" = 1 ] && [ "$windows" = 0 ]; then
  # nobody holds the focus under Xvfb: screenshots come from the game's frames
  kx_wait "$client_log" "GL_RENDERER" 60 && kx_unfocus
fi

if [ "$headless" = 1 ]; then
  kx_wait "$work/server.log" "handshake with client [0-9]+ \(Player\) done" 120 && say "handshake done (with the signed agent 132)"
  kx_wait "$client_log" "GL_RENDERER" 60
  client_cmd "set com_maxfps 500"
  kx_wait "$client_log" '\*WARNING\*.*com_maxfps' 60 && say "com_maxfps 500: the module warned, the server logged the violation"
  client_cmd "set com_maxfps 85"
  client_cmd "kx_GetSs"
  kx_server_cmd "kxscreenshot Player"
  say "kx_GetSs at the client, kxscreenshot Player at the server"
fi

if [ "$seconds" -gt 0 ]; then
  end=$((SECONDS + seconds))
  while [ "$SECONDS" -lt "$end" ] && kill -0 "$kx_client_pid" 2>/dev/null; do sleep 1; done
  kx_server_cmd "kxclients"
  kx_wait "$work/server.log" "Kestrix: +[0-9]+ Player" 5
else
  say "playing until the client quits"
  while kill -0 "$kx_client_pid" 2>/dev/null; do sleep 1; done
fi
kx_stop_all
trap - EXIT
echo
echo "Server log:            $work/server.log (also $work/server-home/baseoa/qconsole.log)"
if [ "$windows" = 1 ]; then
  echo "Client console log:    $client_log (Wine: $work/wine.log)"
else
  echo "Client console log:    $client_log (also $client_home/baseoa/qconsole.log)"
fi
echo "The module's home:     $client_home/kx (scrnshot/, kxsslog.htm)"
echo "Server screenshots:    $work/server-home/kestrix/screenshots"
grep -E "Kestrix: (handshake|VIOLATION|FINDING|screenshot [0-9]+ of|screenshot kx|sending|kicking|refused| +[0-9]+ )" "$work/server.log" | sed 's/^/  /'
