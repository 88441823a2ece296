#!/usr/bin/env bash
# Kestrix integration for Teeworlds (zlib licence, see license.txt).
# Plays Teeworlds with the module: the patched server on dm1 with the
# server SDK, and the patched client with the module connected to it on
# loopback.
#
#   integrations/teeworlds/play.sh [--headless] [--seconds N]
#
# In a window on your display, or with --headless under an Xvfb of its own
# in a network namespace with only loopback (where the kernel allows it).
# With --seconds N the session ends by itself after N seconds (at least 90
# with --headless: the server asks for a screenshot, which arrives at about
# a piece a second). What is missing is fetched and built first. The
# session's folder (build/teeworlds/play) keeps the logs, the module's home
# and the server's screenshots; the server takes a screenshot of every
# client each minute.
#
# In the window: the console (F1) takes the module's commands, e.g.
# kx_CvarList, kx_GetSs, kx_Ver, and Tab completes them; "inp_mousesens
# 1000" breaks the server's rule (1 to 400) and the module warns at once.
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
if [ -z "${KX_TW_PLAYING:-}" ]; then
  kx_ensure_built || exit 1
  kx_prepare_session "$work" || exit 1
  export KX_TW_PLAYING=1
  if [ "$headless" = 1 ]; then
    kx_loopback_only KX_TW_NETNS "$0" --headless --seconds "$seconds"
    export KX_XVFB_SCREEN=1024x768x24
    exec "$kx_root/scripts/with_xvfb.sh" bash "$0" --headless --seconds "$seconds"
  fi
  [ -n "${DISPLAY:-}" ] || { echo "play.sh: no DISPLAY: use --headless" >&2; exit 1; }
fi
if [ "$headless" = 1 ] && [ -n "${KX_TW_NETNS:-}" ] && [ -z "${KX_TW_XVFB_DONE:-}" ]; then
  export KX_TW_XVFB_DONE=1
  exec "$kx_root/scripts/with_xvfb.sh" bash "$0" --headless --seconds "$seconds"
fi

trap 'kx_stop_all' EXIT
port=8303
[ -z "${KX_TW_NETNS:-}" ] && port=$((20000 + RANDOM % 30000))
say() { echo "[play] $*"; }

kx_start_server "$work" "$port" "sv_kx_screenshot_period 60"
kx_wait "$work/server.log" "Kestrix: [0-9]+ cvar rules" 60 || { say "the server did not start: $work/server.log"; exit 1; }
kx_econ_connect "$work" || { say "no external console on the server"; exit 1; }
say "server on 127.0.0.1:$port (dm1), rules: $(grep -v '^#' "$work/server-home/.teeworlds/kestrix/cvar_rules.txt" | paste -sd, -)"
kx_start_client "$work" "$port" Player
say "client with the module connecting; its console lines are in $work/client.log"

if [ "$headless" = 1 ]; then
  kx_wait "$work/server.log" "handshake with client [0-9]+ \(Player\) done" 120 && say "handshake done (with the signed agent 132)"
  kx_client_cmd "inp_mousesens 1000"
  kx_wait "$work/server.log" 'VIOLATION.*inp_mousesens' 60 && say "inp_mousesens 1000: the module warned, the server logged the violation"
  kx_client_cmd "inp_mousesens 100"
  kx_client_cmd "kx_GetSs"
  kx_server_cmd "kx_screenshot 0"
  say "kx_GetSs at the client, kx_screenshot 0 at the server"
fi

if [ "$seconds" -gt 0 ]; then
  end=$((SECONDS + seconds))
  while [ "$SECONDS" -lt "$end" ] && kill -0 "$kx_client_pid" 2>/dev/null; do sleep 1; done
  kx_server_cmd "kx_clients"
  kx_wait "$work/server.log" "kestrix\]: cid=[0-9]+ name=" 5
else
  say "playing until the client quits"
  while kill -0 "$kx_client_pid" 2>/dev/null; do sleep 1; done
fi
kx_stop_all
trap - EXIT
echo
echo "Server log:            $work/server.log"
echo "Client console log:    $work/client.log"
echo "The module's home:     $work/client-home/.teeworlds/kx (scrnshot/, kxsslog.htm)"
echo "Server screenshots:    $work/server-home/.teeworlds/kestrix/screenshots"
grep -E "Kestrix: (handshake|VIOLATION|screenshot [0-9]+ of|screenshot kx|sending)|kestrix\]: cid=[0-9]+ (name|kicked)" "$work/server.log" | sed 's/^/  /'
