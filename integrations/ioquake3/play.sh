#!/usr/bin/env bash
# Kestrix integration for ioquake3 (GPLv2 or later, see COPYING.txt).
# Plays OpenArena with the module: the patched dedicated server on oa_dm1
# with two bots and the anti-cheat side (the server SDK), and the patched client with the
# module connected to it on loopback.
#
#   integrations/ioquake3/play.sh [--headless] [--seconds N]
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
# In the window: the console (~) takes the module's commands, e.g.
# kx_CvarList, kx_GetSs, kx_Ver, and Tab completes them; "set com_maxfps
# 500" breaks the server's rule (30 to 125) and the module warns at once.
set -uo pipefail
. "$(dirname "$0")/lib.sh"

headless=0
seconds=0
while [ $# -gt 0 ]; do
  case $1 in
    --headless) headless=1 ;;
    --seconds) seconds=${2:?--seconds needs a number}; shift ;;
    *) echo "usage: play.sh [--headless] [--seconds N]" >&2; exit 2 ;;
  esac
  shift
done
if [ "$headless" = 1 ] && [ "$seconds" -gt 0 ] && [ "$seconds" -lt 90 ]; then
  echo "play.sh: --headless --seconds needs 90 or more for the server's screenshot to arrive" >&2
  exit 2
fi

work=$kx_out/play
if [ -z "${KX_IOQ3_PLAYING:-}" ]; then
  source=$(kx_find_source)
  [ -n "$source" ] || { echo "play.sh: no ioquake3 source: set KX_IOQ3_SOURCE (the tarball or a tree)" >&2; exit 1; }
  kx_check_openarena || exit 1
  kx_ensure_built "$source" || exit 1
  kx_prepare_session "$work" || exit 1
  export KX_IOQ3_PLAYING=1
  if [ "$headless" = 1 ]; then
    kx_private_network "$0" --headless --seconds "$seconds"
    export KX_XVFB_SCREEN=1024x768x24
    exec "$kx_root/scripts/with_xvfb.sh" bash "$0" --headless --seconds "$seconds"
  fi
  [ -n "${DISPLAY:-}" ] || { echo "play.sh: no DISPLAY: use --headless" >&2; exit 1; }
fi
if [ "$headless" = 1 ] && [ -n "${KX_IOQ3_NETNS:-}" ] && [ -z "${KX_IOQ3_XVFB_DONE:-}" ]; then
  export KX_IOQ3_XVFB_DONE=1
  exec "$kx_root/scripts/with_xvfb.sh" bash "$0" --headless --seconds "$seconds"
fi

trap 'kx_stop_all' EXIT
port=27960
[ -z "${KX_IOQ3_NETNS:-}" ] && [ "$headless" = 1 ] && port=$((20000 + RANDOM % 30000))
say() { echo "[play] $*"; }

# A screenshot of every client every minute, and the rules of the session.
kx_start_server "$work" "$port" +set sv_kxScreenshotEvery 60
kx_wait "$work/server.log" "AAS initialized" 60 || { say "the server did not start: $work/server.log"; exit 1; }
kx_server_cmd "addbot sarge 2"
kx_server_cmd "addbot grism 2"
say "server on 127.0.0.1:$port (oa_dm1, two bots), rules: $(grep -v '^#' "$work/server-home/kestrix/cvar_rules.txt" | paste -sd, -)"
kx_start_client "$work" "$port" Player
say "client with the module connecting; its console lines are in $work/client.log"
if [ "$headless" = 1 ]; then
  # nobody holds the focus under Xvfb: screenshots come from the game's frames
  kx_wait "$work/client.log" "GL_RENDERER" 60 && kx_unfocus
fi

if [ "$headless" = 1 ]; then
  kx_wait "$work/server.log" "handshake with client [0-9]+ \(Player\) done" 120 && say "handshake done (with the signed agent 132)"
  kx_client_cmd "set com_maxfps 500"
  kx_wait "$work/client.log" '\*WARNING\*.*com_maxfps' 60 && say "com_maxfps 500: the module warned, the server logged the violation"
  kx_client_cmd "set com_maxfps 85"
  kx_client_cmd "kx_GetSs"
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
echo "Client console log:    $work/client.log (also $work/client-home/baseoa/qconsole.log)"
echo "The module's home:     $work/client-home/kx (scrnshot/, kxsslog.htm)"
echo "Server screenshots:    $work/server-home/kestrix/screenshots"
grep -E "Kestrix: (handshake|VIOLATION|FINDING|screenshot [0-9]+ of|screenshot kx|sending|kicking|refused| +[0-9]+ )" "$work/server.log" | sed 's/^/  /'
