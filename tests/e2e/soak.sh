#!/usr/bin/env bash
# Hostile traffic for a while: a game server sends a hundred thousand random
# and mutated frames between real messages while the host runs its frames.
# Afterwards the module still answers the server, its memory has not grown
# and nothing was written outside its home directory.
. "$(dirname "$0")/own_network.sh"
. "$(dirname "$0")/common.sh"
count=${SOAK_COUNT:-100000}
start_server server "handshake
wait 2000
soak $count
wait 2000
query-cvar com_maxfps"
mkdir -p "$work/cwd"
(cd "$work/cwd" && start_host "$server_port" && echo "$host_pid" > "$home.pid")
host_pid=$(cat "$home.pid")
rm -f "$home.pid"
exec 3> "$work/console"
echo "kx_Sleep 20" >&3  # the module's quickest cycle takes the most traffic
rss() { awk '/^VmRSS/ {print $2}' "/proc/$host_pid/status"; }
for _ in $(seq 1 150); do grep -q "step 2 wait" "$work/server.log" && break; sleep 0.1; done
before=$(rss)
for _ in $(seq 1 900); do grep -q "step 4 wait" "$work/server.log" && break; sleep 0.1; done
after=$(rss)
wait "$server_pid"
check "the server's steps passed" test $? = 0
check "the module answered after the soak" grep -q "step 5 query-cvar com_maxfps: PASSED" "$work/server.log"
echo "host memory: ${before} kB before, ${after} kB after $count datagrams"
real_lines=$(grep -c "soak line" "$work/host.log")
# The event queue holds 256 posts and an event pass stops after a few
# answers, so under a flood most posts are refused at the door by design.
echo "the module printed $real_lines of the $((count / 1000)) real lines; the rest met a full event queue"
if [ "$(nm -D "$tools/kxhost/kxhost" 2>/dev/null | grep -c __asan_init)" != 0 ]; then
  # AddressSanitizer keeps freed memory in quarantine, so the resident size
  # says nothing there; its leak check covers the host at exit instead.
  echo "host memory not compared: the host runs under AddressSanitizer"
else
  check "the host's memory grew by less than 1 MiB" test $((after - before)) -lt 1024
fi
check "nothing was written in the host's working folder" test -z "$(ls -A "$work/cwd")"
check "no file outside the home, the logs and the scripts" \
  test -z "$(find "$work" -type f ! -path "$home/*" ! -name '*.log' ! -name '*.script')"
finish
