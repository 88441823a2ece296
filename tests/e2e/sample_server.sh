#!/usr/bin/env bash
# The sample server of examples/server_c as an operator meets it: this build
# installed into a fresh prefix, the sample copied out and built with its
# Makefile from that install alone (pkg-config), then played against the
# real module in the reference host: the handshake, a cvar query, a
# screenshot saved after its MD5 check, a violation and the kick for it.
#
#   sample_server.sh BUILD_DIR
. "$(dirname "$0")/own_network.sh"
. "$(dirname "$0")/common.sh" "$1"
root=$(cd "$(dirname "$0")/../.." && pwd)
wait_for() {  # wait_for FILE EXTENDED-REGEX SECONDS
  local i
  for ((i = 0; i < $3 * 10; i++)); do grep -Eq -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1
pc=$(find "$prefix" -name kestrix-server.pc | head -n 1)
check "the install holds the server SDK's pkg-config file (${pc#$prefix/})" test -n "$pc"
export PKG_CONFIG_PATH=${pc%/*}
libdir=$(pkg-config --variable=libdir kestrix-server)
cp -R "$root/examples/server_c" "$work/sample"
rm -f "$work/sample/kx_sample_server"
# (a sanitized build's kestrix-server.pc brings the sanitizers' runtime)
make -C "$work/sample" CFLAGS="-O1 -g -Werror" > "$work/make.log" 2>&1
check "the sample builds from the install with pkg-config alone" test -x "$work/sample/kx_sample_server"
check "and links the shared library" bash -c "LD_LIBRARY_PATH='$libdir' ldd '$work/sample/kx_sample_server' | grep -q 'libkxserver.so.1 => $libdir'"

start_on_port sample env LD_LIBRARY_PATH="$libdir" "$work/sample/kx_sample_server" --port {port} \
  --rules "$work/sample/rules.txt" --kick --query com_maxfps --screenshot-on-join --screenshots "$work/shots"
check "the sample server runs with its rules" wait_for "$work/sample.log" "Kestrix: 2 cvar rules" 10
start_host "$sample_port"
log=$work/sample.log
check "the handshake" wait_for "$log" "handshake with client 0 \(Player\) done: session [0-9A-F]{8}, enciphered link" 60
check "the cvar query answered" wait_for "$log" 'client 0 \(Player\): com_maxfps = "[0-9]+"' 30
check "the screenshot saved after its MD5 check" \
  wait_for "$log" "screenshot kx000001.png of client 0 \(Player\): [0-9]+ bytes, MD5 [0-9A-F]{32} checked, saved as " 90
saved=$(grep -Eo "screenshot kx000001.png of client 0 \(Player\): .*" "$log" | head -n 1)
path=${saved##*saved as }
digest=$(echo "$saved" | sed -n 's/.* MD5 \([0-9A-F]*\) checked.*/\1/p')
check "the file is in the screenshots folder with that MD5" \
  test "${path#$work/shots/}" != "$path" -a "$(md5sum < "${path:-/dev/null}" | cut -c1-32 | tr a-f A-F)" = "$digest"
check "a PNG" bash -c "head -c 8 '${path:-/dev/null}' | od -An -tx1 | grep -q '89 50 4e 47'"

echo "set com_maxfps 500" >&3
check "the violation" wait_for "$log" 'VIOLATION by client 0 \(Player\): com_maxfps = "500" breaks the rule "com_maxfps in 30 125"' 60
check "the kick for it" wait_for "$log" "kicking client 0 \(Player\) for 60 s: broke this server's rule" 10
check "the host was told" wait_for "$work/host.log" "server closed the connection" 10
check "the module warned the player" grep -q '\*WARNING\*: Cvar com_maxfps = 500' "$work/host.log"
check "a kicked host may not come back at once" wait_for "$log" "refused 127.0.0.1: kicked, for [0-9]+ s more" 10
check "and has no second session" test "$(grep -c "entered from" "$log")" = 1
finish
