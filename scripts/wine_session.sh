#!/usr/bin/env bash
# A session across systems: the Linux reference server (kxserver) on a free
# loopback port, and the Windows host (kxhost.exe) with kxcl.dll under wine64
# connecting to it. Passes when every step of the server's script passed and
# the host printed the server's console line.
#   scripts/wine_session.sh KXSERVER KXHOST_EXE KXCL_DLL SCRIPT PLAYER_CFG WORKDIR
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
server=$1 host=$2 module=$3 script=$4 config=$5 work=$6
rm -rf "$work"
mkdir -p "$work/home"

# A server whose host never comes would wait for ever; two minutes is plenty.
timeout 120 "$server" --bind 127.0.0.1 --port 0 --script "$script" >"$work/server.log" 2>&1 &
server_pid=$!
port=
for _ in $(seq 1 100); do
  port=$(sed -n 's/^\[server\] listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/server.log")
  [ -n "$port" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then
  cat "$work/server.log"
  echo "wine_session: the server did not start" >&2
  kill "$server_pid" 2>/dev/null
  exit 1
fi

# The host plays until the server's script is over (at most a minute of
# frames), then reads "quit" from its input.
(
  while kill -0 "$server_pid" 2>/dev/null; do sleep 0.2; done
  echo quit
) | KX_WINE_EXPECT='^Kestrix Client: Hello from the Linux server' "$here/scripts/wine_run.sh" 64 "$host" \
    --module "Z:$module" --home "Z:$work/home" --config "Z:$config" \
    --connect "127.0.0.1:$port" --frames 3600 | tee "$work/host.log"
host_status=${PIPESTATUS[1]}
kill "$server_pid" 2>/dev/null
wait "$server_pid"
server_status=$?
cat "$work/server.log"
if [ "$host_status" -ne 0 ]; then
  echo "wine_session: the host failed ($host_status)" >&2
  exit 1
fi
if [ "$server_status" -ne 0 ] || ! grep -Eq '^\[server\] [1-9][0-9]* steps passed, 0 failed$' "$work/server.log"; then
  echo "wine_session: the server's script did not pass ($server_status)" >&2
  exit 1
fi
