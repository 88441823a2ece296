#!/usr/bin/env bash
# Runs a command with DISPLAY set to an Xvfb of its own on a free display
# number, then stops that Xvfb. Exits 77 (skipped) when Xvfb is missing,
# unless KX_REQUIRE_XVFB=1 asks for a failure instead.
#   scripts/with_xvfb.sh COMMAND [ARGS...]
set -uo pipefail
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "with_xvfb: Xvfb is not installed" >&2
  [ "${KX_REQUIRE_XVFB:-0}" = 1 ] && exit 1
  exit 77
fi
screen=${KX_XVFB_SCREEN:-1024x768x24}
for number in $(seq 90 140); do
  [ -e "/tmp/.X${number}-lock" ] || [ -e "/tmp/.X11-unix/X${number}" ] && continue
  Xvfb ":$number" -screen 0 "$screen" -nolisten tcp -noreset >/dev/null 2>&1 &
  server=$!
  # Wait until the server takes connections (or has died: number taken).
  for _ in $(seq 1 100); do
    [ -e "/tmp/.X11-unix/X${number}" ] && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.05
  done
  if ! kill -0 "$server" 2>/dev/null || [ ! -e "/tmp/.X11-unix/X${number}" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
    continue
  fi
  DISPLAY=":$number" "$@"
  status=$?
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  exit $status
done
echo "with_xvfb: no free display number" >&2
exit 1
