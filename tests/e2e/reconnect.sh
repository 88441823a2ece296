#!/usr/bin/env bash
# A host that leaves one server for another: the module keys a new link with
# the second server and keeps nothing of the first one's cvar checks; the
# host tells the module which console lines the player typed.
. "$(dirname "$0")/own_network.sh"
. "$(dirname "$0")/common.sh"
printf 'com_maxfps in 30 125\n' > "$work/cvars.txt"
start_server first "handshake
cvars $work/cvars.txt
report-cvars com_maxfps"
start_server second "handshake
report-cvars com_maxfps
expect-silence 5000
query-cvar com_maxfps"
start_host "$first_port"
wait "$first_pid"
check "the first server's steps passed" test $? = 0
echo "connect 127.0.0.1:$second_port" >&3
# Out of the first server's range, while the second one listens for reports.
for _ in $(seq 1 100); do grep -q "step 2 report-cvars.*PASSED" "$work/second.log" && break; sleep 0.1; done
echo "set com_maxfps 500" >&3
wait "$second_pid"
check "the second server's steps passed" test $? = 0
check "the second server read the new value" grep -q 'query-cvar com_maxfps: PASSED - com_maxfps = "500"' "$work/second.log"
check "the module connected to the second server" grep -q "connected to server 127.0.0.1:$second_port" "$work/host.log"
# A line the player types reaches the trust settings (connected, the module
# then keeps the value for that reason); the same line run by the host for
# someone else (kx_cmd, as a server's or the game's text would be) is refused
# as not typed.
echo "kx_AllowDowngrade 1" >&3
echo "kx_cmd kx_Security 0" >&3
for _ in $(seq 1 50); do grep -q "kx_Security not changed" "$work/host.log" && break; sleep 0.1; done
check "the host marks the player's typed line" grep -q "kx_AllowDowngrade cannot be changed while connected" "$work/host.log"
check "a line the host runs for the module is not taken as typed" \
  grep -q "kx_Security not changed: it changes only from a line typed at the console" "$work/host.log"
finish
