#!/usr/bin/env bash
# A server that sends garbage on the connection: the host keeps running and
# the module answers nothing it should not, then still answers a query.
. "$(dirname "$0")/own_network.sh"
. "$(dirname "$0")/common.sh"
start_server server "handshake
garbage 300
expect-silence 3000
query-cvar com_maxfps"
start_host "$server_port"
wait "$server_pid"
check "the server's steps passed" test $? = 0
check "the server saw every step" grep -q "step 4 query-cvar com_maxfps: PASSED" "$work/server.log"
finish
