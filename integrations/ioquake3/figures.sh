#!/usr/bin/env bash
# Kestrix integration for ioquake3 (GPLv2 or later, see COPYING.txt).
# What the module costs the game, measured through the patched client with
# the built module, under Xvfb (llvmpipe), on loopback:
#
#   integrations/ioquake3/figures.sh [RUNS]
#
# 1. Longest client frame with and without a screenshot: a live game on the
#    patched server (oa_dm1, two bots), the module linked. The client's own
#    command kxframes reports the frames since its last call: the client's
#    work per frame (CL_Frame, rendering and the module's call included, the
#    frame-rate cap's sleep not) and the module's call alone (the longest, in
#    wall and processor time). Windows: start-up to the handshake's end (the
#    signed agent's update included), 20 s
#    without a screenshot, five local kx_GetSs, a server screenshot (capture
#    to last piece), 20 s without again; the frames in which the module read
#    the finished frame are also counted apart. The four windows are recorded as a demo.
# 2. Frames per second on that demo (timedemo, no frame cap), RUNS times
#    with the module and RUNS times without it (cl_kxModule naming no file),
#    alternating; the ratio of the medians.
#
# Prints the figures and keeps them with the logs in build/ioquake3/figures.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
runs=${1:-5}
work=$kx_out/figures
if [ -z "${KX_IOQ3_NETNS:-}" ] && [ -z "${KX_IOQ3_XVFB:-}" ]; then
  source=$(kx_find_source)
  [ -n "$source" ] || { echo "figures.sh: no ioquake3 source: set KX_IOQ3_SOURCE" >&2; exit 1; }
  kx_check_openarena || exit 1
  kx_ensure_built "$source" || exit 1
  kx_prepare_session "$work" || exit 1
  # no rules: the timedemo runs uncapped
  rm -f "$work/server-home/kestrix/cvar_rules.txt"
fi
kx_private_network "$0" "$@"
if [ -z "${KX_IOQ3_XVFB:-}" ]; then
  export KX_IOQ3_XVFB=1 KX_XVFB_SCREEN=1024x768x24
  exec "$kx_root/scripts/with_xvfb.sh" bash "$0" "$@"
fi
trap 'kx_stop_all' EXIT
port=27960
[ -z "${KX_IOQ3_NETNS:-}" ] && port=$((20000 + RANDOM % 30000))
cl=$work/client.log srv=$work/server.log
say() { echo "[figures] $*"; }

window() {  # window NAME: the client's frame figures since the last call
  local before
  before=$(kx_count "$cl" "^kxframes: ")
  kx_client_cmd "kxframes"
  for _ in $(seq 1 100); do [ "$(kx_count "$cl" "^kxframes: ")" -gt "$before" ] && break; sleep 0.1; done
  echo "$1: $(grep "^kxframes: " "$cl" | tail -n 1 | sed 's/^kxframes: //')" | tee -a "$work/figures.txt"
}
wait_seconds() { local end=$((SECONDS + $1)); while [ "$SECONDS" -lt "$end" ]; do sleep 0.5; done; }

: > "$work/figures.txt"
kx_start_server "$work" "$port"
kx_wait "$srv" "AAS initialized" 60 || { say "no server"; exit 1; }
kx_server_cmd "addbot sarge 2"
kx_server_cmd "addbot grism 2"
kx_start_client "$work" "$port" Player
# screenshots from the game's finished frames (host_capture)
kx_wait "$cl" "GL_RENDERER" 60 && kx_unfocus
kx_wait "$srv" "handshake with client [0-9]+ \(Player\) done" 120 || { say "no handshake"; exit 1; }
# start-up, the map's load, the handshake and the signed agent's arrival
window "start-up, handshake and the agent's update"
# the handshake's own screenshot is encoded by now; the game settles
wait_seconds 10
window "settling (left out)"
kx_client_cmd "record kxfps"
wait_seconds 20
window "no screenshot"
for shot in 1 2 3 4 5; do
  kx_client_cmd "kx_GetSs"
  for _ in $(seq 1 600); do [ "$(kx_count "$cl" "Screenshot saved to")" -ge "$shot" ] && break; sleep 0.1; done
done
window "five local kx_GetSs screenshots (640x480, saved)"
kx_server_cmd "kxscreenshot Player"
kx_wait "$srv" "screenshot kx000001.png of .* saved as" 240
window "server screenshot (200x150 of 800x600, capture to last piece)"
wait_seconds 20
window "no screenshot again"
kx_client_cmd "stoprecord"
kx_wait "$cl" "Stopped demo" 10
kx_stop_all

timedemo() {  # timedemo LOG [ARGS...]: frames per second on the demo
  local log=$1
  shift
  kx_client_line "$work" "$work/client-home" "$port" Player +set timedemo 1 +set com_maxfps 0 "$@"
  unset 'kx_client_argv[-1]' 'kx_client_argv[-1]'
  rm -f "$work/timedemo.in"
  mkfifo "$work/timedemo.in"
  "${kx_client_argv[@]}" +demo kxfps < "$work/timedemo.in" > "$log" 2>&1 &
  local pid=$!
  exec 9> "$work/timedemo.in"
  kx_wait "$log" "[0-9]+ frames [0-9.]+ seconds [0-9.]+ fps" 300
  echo quit >&9
  exec 9>&-
  for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  grep -Eo "[0-9]+ frames [0-9.]+ seconds [0-9.]+ fps" "$log" | tail -n 1
}
with=() without=()
for run in $(seq 1 "$runs"); do
  result=$(timedemo "$work/timedemo-with-$run.log")
  with+=("$(echo "$result" | awk '{print $5}')")
  result2=$(timedemo "$work/timedemo-without-$run.log" +set cl_kxModule "$work/no-module.so")
  without+=("$(echo "$result2" | awk '{print $5}')")
  echo "timedemo run $run: with the module $result; without $result2" | tee -a "$work/figures.txt"
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
m_with=$(median "${with[@]}") m_without=$(median "${without[@]}")
echo "timedemo median: $m_with fps with the module, $m_without fps without, ratio $(ratio "$m_with" "$m_without")" |
  tee -a "$work/figures.txt"
echo "Figures in $work/figures.txt; logs in $work"
