#!/usr/bin/env bash
# Kestrix integration for Teeworlds (zlib licence, see license.txt).
# Measures what the module costs the client's frame, on dm1 under Xvfb
# (1024x768, llvmpipe) in a network namespace with only loopback:
#
#   integrations/teeworlds/figures.sh [PAIRS] [SECONDS]
#
# PAIRS (default 3) alternating runs of the same scene, the client with the
# module then without it (cl_kx_module names no file), SECONDS (default 20)
# each after 10 s of warm-up; kxframes gives each run's fps, the module's
# call per frame, and in the runs with the module the longest frame during
# a screenshot the server asked for against the longest frame without one.
# Prints one line per run and the ratio of the fps; asserts nothing.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
pairs=${1:-3}
seconds=${2:-20}
work=$kx_out/figures
if [ -z "${KX_TW_NETNS:-}" ] && [ -z "${KX_TW_XVFB:-}" ]; then
  kx_ensure_built || exit 1
  kx_prepare_session "$work" || exit 1
fi
kx_loopback_only KX_TW_NETNS "$0" "$@"
if [ -z "${DISPLAY:-}" ] || [ -z "${KX_TW_XVFB:-}" ]; then
  export KX_TW_XVFB=1 KX_XVFB_SCREEN=1024x768x24
  exec "$kx_root/scripts/with_xvfb.sh" bash "$0" "$@"
fi
trap 'kx_stop_all' EXIT
port=8303
[ -z "${KX_TW_NETNS:-}" ] && port=$((20000 + RANDOM % 30000))
kx_start_server "$work" "$port"
kx_wait "$work/server.log" "Kestrix: [0-9]+ cvar rules" 60 || { echo "the server did not start" >&2; exit 1; }
kx_econ_connect "$work" || exit 1

# run NAME [LINES...]: one client run; prints its kxframes line
run() {
  local name=$1
  shift
  rm -f "$work/client.log"
  kx_start_client "$work" "$port" Player "$@"
  kx_wait "$work/client.log" "\[Kestrix\]: |no module loaded" 30 >/dev/null
  sleep 2
  kx_unfocus
  sleep 8
  kx_client_cmd "kxframes"
  if [ "$name" = with ]; then
    kx_wait "$work/server.log" "handshake with client [0-9]+ \(Player\) done" 60
    kx_client_cmd "kxframes"
    sleep $((seconds / 2))
    kx_server_cmd "kx_screenshot 0"
    sleep $((seconds - seconds / 2))
  else
    sleep "$seconds"
  fi
  local before
  before=$(kx_count "$work/client.log" "kxframes\]: ")
  kx_client_cmd "kxframes"
  kx_wait_new "$work/client.log" "kxframes\]: " "$before" 10
  local line
  line=$(grep -o "kxframes\]: [0-9]* frames in .*" "$work/client.log" | tail -n 1)
  echo "$name: ${line#kxframes]: }"
  kx_client_cmd "quit"
  exec 8>&-
  local pid=$kx_client_pid
  for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  kx_wait "$work/server.log" "client dropped" 5
  sleep 1
}
with_fps=() without_fps=()
for i in $(seq 1 "$pairs"); do
  a=$(run with)
  echo "$a"
  b=$(run without "cl_kx_module $work/no-such-module.so")
  echo "$b"
  with_fps+=("$(echo "$a" | sed -n 's/.* \([0-9.]*\) fps.*/\1/p')")
  without_fps+=("$(echo "$b" | sed -n 's/.* \([0-9.]*\) fps.*/\1/p')")
done
awk -v a="${with_fps[*]}" -v b="${without_fps[*]}" 'BEGIN {
  n = split(a, x, " "); split(b, y, " "); s = 0; t = 0
  for (i = 1; i <= n; i++) { s += x[i]; t += y[i] }
  if (t > 0) printf "fps with the module %.1f, without %.1f, ratio %.3f (%d pairs)\n", s / n, t / n, s / t, n }'
