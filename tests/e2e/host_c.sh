#!/usr/bin/env bash
# The C99 example host (examples/host_c) with the module against the
# reference server: the handshake, a cvar query, and the module's console
# lines under a clean label. $2 is the example host's program.
. "$(dirname "$0")/own_network.sh"
. "$(dirname "$0")/common.sh" "$1"
host_c=${2:?HOST_C}
start_server game "handshake
query-cvar com_maxfps"
mkfifo "$work/console"
"$host_c" "$build/kxcl.so" "$home" "127.0.0.1:$game_port" < "$work/console" > "$work/host.log" 2>&1 &
host_pid=$!
pids+=("$host_pid")
exec 3> "$work/console"
echo "set com_maxfps 90" >&3
wait "$game_pid"
check "the server's steps passed" test $? = 0
check "the server read the host's value" grep -q 'query-cvar com_maxfps: PASSED - com_maxfps = "90"' "$work/game.log"
echo "kx_Ver" >&3
for _ in $(seq 1 50); do grep -q "Kestrix Client: Kestrix Client (v1.289" "$work/host.log" && break; sleep 0.1; done
check "the module's lines print under its label and a separator" grep -q "^Kestrix Client: Kestrix Client (v1.289" "$work/host.log"
check "no quiet marker reaches the console" bash -c "! grep -q skipnotify '$work/host.log'"
check "no warning for the null capture service" bash -c "! grep -q Warning '$work/host.log'"
check "LAN mode: no name lookups" grep -q "Bypassing DNS attempts" "$work/host.log"
finish
