#!/usr/bin/env bash
# Kestrix integration for Teeworlds (zlib licence, see ../license.txt).
# The module inside the patched Teeworlds client and the server SDK inside
# the patched server, playing dm1 on loopback under an Xvfb of its own, in a
# network namespace with only loopback where the system allows it (which
# fails the test when anything tried to reach another address). Checked from
# the server's log and files and the client's console log: the handshake
# with a signed agent update, a cvar out of the server's range, a "kx_" line
# at the client, a secret typed at the game console and kept out of its
# history, a screenshot the server asks for (its MD5 and picture), the
# client list, the scan signatures of sv_kx_signatures and a finding logged
# with the client, two clients at once, a reconnect, a kick for a broken rule
# with the reason shown, a client without the module refused by a server
# that requires it and let in by one that does not, and Debian's stock
# client on the patched server and the patched client on its stock server.
#
#   integrations/teeworlds/test/game_test.sh
#
# Exits 77 with one line when Debian's source package cannot be had
# (fetch.sh). Logs and files stay in build/teeworlds/game-test.
set -uo pipefail
. "$(dirname "$0")/../lib.sh"

work=$kx_out/game-test
if [ -z "${KX_TW_NETNS:-}" ] && [ -z "${KX_TW_XVFB:-}" ]; then
  started=$SECONDS
  bash "$kx_here/fetch.sh" >/dev/null
  status=$?
  if [ "$status" = 77 ]; then
    echo "skipped: Debian's teeworlds 0.7.5-2 source package cannot be downloaded (a deb-src entry and the registry are needed)"
    exit 77
  fi
  [ "$status" = 0 ] || { echo "FAIL  the source is fetched"; exit 1; }
  kx_ensure_built || { echo "FAIL  the patched engine builds"; exit 1; }
  echo "ok    the patched engine builds ($((SECONDS - started)) s, in $kx_out)"
  kx_prepare_session "$work" || { echo "FAIL  the session's files are made"; exit 1; }
  cc -O2 -o "$work/png_check" "$kx_here/test/png_check.c" -lpng || { echo "FAIL  png_check builds"; exit 1; }
fi
kx_loopback_only KX_TW_NETNS "$0" "$@"
if [ -z "${DISPLAY:-}" ] || [ -z "${KX_TW_XVFB:-}" ]; then
  export KX_TW_XVFB=1 KX_XVFB_SCREEN=1024x768x24
  exec "$kx_root/scripts/with_xvfb.sh" bash "$0" "$@"
fi

kx_test_files="server.log, client.log, server-home/.teeworlds/kestrix, client-home/.teeworlds/kx"
. "$kx_root/integrations/game_checks.sh"
trap 'kx_stop_all' EXIT
network=loopback
[ -n "${KX_TW_NETNS:-}" ] && network="a network namespace with only loopback"
echo "ok    running in $network, display $DISPLAY"
port=8303
[ -z "${KX_TW_NETNS:-}" ] && port=$((20000 + RANDOM % 30000))
srv=$work/server.log cl=$work/client.log
me='client 0 \(KxTester\)'

kx_start_server "$work" "$port"
check "the server starts with the anti-cheat side and reads the cvar rules" kx_wait "$srv" "Kestrix: 2 cvar rules" 60
check "and the scan signatures that sv_kx_signatures names" grep -q "Kestrix: 1 scan signature" "$srv"
check "its external console takes commands" kx_econ_connect "$work"
kx_start_client "$work" "$port" KxTester
check "the client loads the module, its home in the save folder" \
  kx_wait "$cl" "\[Kestrix\]: module .*/kxcl.so, version 1289, home $work/client-home/.teeworlds/kx" 30
# No window manager: the focus is taken from the game's window, so every
# screenshot is read from the back buffer through host_capture.
kx_wait "$cl" "\[textrender\]: loaded" 30
check "the game's window gives up the focus" kx_unfocus

# The handshake is acknowledged once the module runs the agent the server
# wants: it includes the signed update.
check "the handshake with the client's module" kx_wait "$srv" "handshake with $me done: session [0-9A-F]{8}, enciphered link, agent 132" 120
check "the server sent the signed agent 132" grep -Eq "sending la000132.htm to $me" "$srv"
check "the agent 132 is installed and loaded in the module's home" \
  cmp -s "$work/client-home/.teeworlds/kx/kxag.so" "$kx_out/kestrix-build/testing/agent/kxagent_new.so"
check "the module showed the server's cvar list in the game console" \
  grep -q 'Kestrix Client\]: inp_mousesens = "100" : must be INSIDE 1 to 400 (OK)' "$cl"
# The scan signature (a library every client loads): the module holds it,
# its own schedule finds it, the server logs the finding with the client.
check "the client's module holds the server's scan signatures" kx_wait "$srv" "$me holds 1 scan signatures?, refused 0" 60
check "the server logs the finding with the client" kx_wait "$srv" "FINDING on $me: name \(signature 1\): .*libSDL2-2\.0\.so\.0" 120

# A cvar out of range: the module warns the player, the server logs it.
kx_client_cmd "inp_mousesens 1000"
check "the client's console shows the module's warning for inp_mousesens" kx_wait "$cl" 'WARNING.*inp_mousesens' 60
check "the server logs the violation" \
  kx_wait "$srv" "VIOLATION by $me: inp_mousesens = \"1000\" breaks the rule \"inp_mousesens in 1 400\"" 60
kx_client_cmd "inp_mousesens 100"

# A kx_ line at the client reaches the module, not the engine's console.
kx_client_cmd "kx_GetSs"
check "kx_GetSs saved a screenshot" kx_wait "$cl" "Kestrix Client\]: Screenshot saved to " 90
check "the engine's console did not take the kx_ line" test "$(kx_count "$cl" "No such command: kx_")" = 0
# the module writes the folder separator of its Windows origin
local_shot=$(grep -o "Screenshot saved to .*\.png" "$cl" | head -n 1 | sed 's/^Screenshot saved to //; s#\\#/#g')
check "the local screenshot is in the module's home" test -s "$local_shot"
check "its log line in kxsslog.htm" grep -q "$(basename "${local_shot:-none}").*Local Screenshot" "$work/client-home/.teeworlds/kx/kxsslog.htm"
check_picture "local screenshot" "$local_shot" 640 480

# A secret typed at the game console: the console's history (Up brings a
# line back) keeps the line without its value, so a recalled line asks for a
# new one. The keys go to the game's window through the X server, as the
# player's would; kx_WriteCfg then shows the value the module holds.
type_keys() {
  local window
  window=$(xdotool search --onlyvisible --name '.' | head -n 1)
  [ -n "$window" ] || return 1
  timeout 10 xdotool windowfocus --sync "$window" && xdotool type --delay 40 "$1" && xdotool key Return
}
pw_lines() { kx_count "$cl" 'Kestrix Client\]: kx_LogPw = '; }
kx_client_cmd "toggle_local_console"
before=$(pw_lines)
check "the player types a secret at the game console" type_keys "kx_LogPw secret123"
check "it reaches the module" kx_wait_new "$cl" 'Kestrix Client\]: kx_LogPw = ' "$before" 30
before=$(pw_lines)
recall_line() { timeout 10 xdotool key Up && xdotool type --delay 40 "2" && xdotool key Return; }
check "the player recalls the line and adds to it" recall_line
check "the recalled line reaches the module" kx_wait_new "$cl" 'Kestrix Client\]: kx_LogPw = ' "$before" 30
kx_client_cmd "toggle_local_console"
# kx_WriteCfg writes kxcl.cfg too: the session's own is put back after it.
kxhome=$work/client-home/.teeworlds/kx
cp "$kxhome/kxcl.cfg" "$work/kxcl.cfg.kept"
kx_client_cmd "kx_WriteCfg"
check "the recalled line brought back the name, not the value (kx_LogPw is now \"2\")" \
  kx_wait "$kxhome/kxcllog.cfg" '^kx_LogPw "2" ' 30
kx_wait "$cl" "Config File written to" 10
cp "$work/kxcl.cfg.kept" "$kxhome/kxcl.cfg"
check "the secret is nowhere in the client's log" bash -c "! grep -q secret123 '$cl'"
kx_client_cmd 'kx_LogPw ""'
check "the game's window gives up the focus again" kx_unfocus

kx_server_cmd "kx_screenshot 0"
check "the server requested a screenshot" kx_wait "$srv" "screenshot 1 of $me requested" 30
check "the server saved it after its MD5 check" \
  kx_wait "$srv" "screenshot kx000001.png of $me: [0-9]+ bytes, MD5 [0-9A-F]{32} checked, saved as " 240
saved=$(grep -Eo "screenshot kx000001.png of $me: .*" "$srv" | head -n 1)
path=${saved##*saved as }
digest=$(echo "$saved" | sed -n 's/.* MD5 \([0-9A-F]*\) checked.*/\1/p')
check "the saved file is in the server's kestrix/screenshots" \
  test -s "$path" -a "${path#$work/server-home/.teeworlds/kestrix/screenshots/}" != "$path"
check "its MD5 is the one the module announced" test "$(md5sum < "${path:-/dev/null}" | cut -c1-32 | tr a-f A-F)" = "$digest"
check_picture "server screenshot" "$path" 200 150

kx_client_cmd "kxframes"
check "the screenshots were read from the finished frames (host_capture)" \
  kx_wait "$cl" "kxframes\]: .* [1-9][0-9]* frame reads, longest" 30
grep -o "kxframes\]: .*" "$cl" | tail -n 1 | sed 's/^/      /'

# A second player with the module: a link of its own.
mkdir -p "$work/second" "$work/second-home/.teeworlds/kx"
cp "$work/client-home/.teeworlds/kx/kxcl.cfg" "$work/second-home/.teeworlds/kx/"
kx_client_line "$work" "$work/second-home" "$port" Second
(cd "$work/second" && exec "${kx_client_argv[@]}") > "$work/second.log" 2>&1 &
second=$!
kx_pids+=("$second")
check "a second client gets its own link" kx_wait "$srv" "handshake with client 1 \(Second\) done" 120
kx_server_cmd "kx_clients"
check "kx_clients lists both, each linked" kx_wait "$srv" "cid=1 name='Second' module 1289 linked" 30
check "... the first with its violation and screenshot" grep -Eq "cid=0 name='KxTester' module 1289 linked, violations [1-9][0-9]*, screenshots 1" "$srv"
kill -9 "$second" 2>/dev/null

# Leave and come back: a new link.
kx_client_cmd "disconnect"
check "the server saw the client leave" kx_wait "$srv" "client dropped. cid=0" 30
kx_client_cmd "connect 127.0.0.1:$port"
reconnected() { [ "$(kx_count "$srv" "handshake with client [0-9]+ \(KxTester\) done")" -ge 2 ]; }
wait_reconnected() { for _ in $(seq 1 600); do reconnected && return 0; sleep 0.1; done; return 1; }
check "a new handshake after reconnecting" wait_reconnected

# With sv_kx_kick 1 a broken rule costs the player the game, the reason shown.
kx_server_cmd "sv_kx_kick 1"
kx_client_cmd "inp_mousesens 1000"
check "sv_kx_kick 1: the server kicks the client that breaks a rule" kx_wait "$srv" "kestrix\]: cid=[0-9]+ kicked: " 60
reason=$(grep -o "kestrix\]: cid=[0-9]* kicked: .*" "$srv" | head -n 1 | sed 's/.*kicked: //')
shown_why() { grep -qF "disconnecting. reason='$reason'" "$cl"; }
wait_shown_why() { for _ in $(seq 1 300); do shown_why && return 0; sleep 0.1; done; return 1; }
check "the player is shown why ($reason)" wait_shown_why
kx_client_cmd "inp_mousesens 100"

# A client without the module (cl_kestrix 0) plays where the module is not
# required; a server that requires it refuses that client and says why.
mkdir -p "$work/bare" "$work/bare-home"
kx_client_line "$work" "$work/bare-home" "$port" NoModule "cl_kestrix 0"
(cd "$work/bare" && exec "${kx_client_argv[@]}") > "$work/bare-client.log" 2>&1 &
bare=$!
kx_pids+=("$bare")
check "a client without the module enters a server that does not require it" \
  kx_wait "$srv" "player has entered the game. ClientID=[0-9]+ .*" 60
kill -9 "$bare" 2>/dev/null
kx_server_cmd "sv_kx_required 1"
(cd "$work/bare" && exec "${kx_client_argv[@]}") > "$work/bare-client.log" 2>&1 &
bare=$!
kx_pids+=("$bare")
check "with sv_kx_required 1 the client without the module is told why it is refused" \
  kx_wait "$work/bare-client.log" "This server requires the Kestrix anti-cheat module" 60
kill -9 "$bare" 2>/dev/null

# Debian's stock engine (packages teeworlds, teeworlds-server) and the
# patched one play together: the stock client on the patched server that
# does not require the module, the patched client on the stock server.
# The stock programs look up the master servers' names at start whatever
# their settings say: they run in a mount namespace of their own whose
# hosts file answers those names with loopback and whose name server is
# on loopback, so no query leaves. The stock client's LAN broadcast at
# start stays on loopback with its socket bound there (bindaddr).
stock_client=/usr/games/teeworlds stock_server=/usr/games/teeworlds-server
stock_names="localhost master1.teeworlds.com master2.teeworlds.com master3.teeworlds.com master4.teeworlds.com version.teeworlds.com"
# stays_connected LOG: no disconnect once the client had joined
stays_connected() {
  test "$(sed -n '/connected, sending info/,$p' "$1" | grep -Ec "disconnecting|connection problems|offline error")" = 0
}
stock_run() {  # stock_run COMMAND...: COMMAND with the session's hosts file and name server
  unshare -m sh -c 'mount --bind "$1" /etc/hosts && mount --bind "$2" /etc/resolv.conf && shift 2 && exec "$@"' \
    sh "$work/stock/hosts" "$work/stock/resolv.conf" "$@"
}
mkdir -p "$work/stock"
printf '127.0.0.1 %s\n::1 %s\n' "$stock_names" "$stock_names" > "$work/stock/hosts"
echo "nameserver 127.0.0.1" > "$work/stock/resolv.conf"
if [ ! -x "$stock_client" ] || [ ! -x "$stock_server" ]; then
  echo "FAIL  Debian's stock teeworlds and teeworlds-server are installed (install_deps.sh)"
  failed=1
elif ! stock_run true 2>/dev/null; then
  echo "FAIL  the stock engine's checks cannot be made: no mount namespace for its hosts file (unshare -m)"
  failed=1
else
  kx_server_cmd "sv_kx_required 0"
  mkdir -p "$work/stock-home"
  kx_client_line "$work" "$work/stock-home" "$port" StockClient "bindaddr 127.0.0.1"
  stock_argv=("${kx_client_argv[@]}")
  stock_argv[3]=$stock_client
  (cd "$work/stock" && stock_run "${stock_argv[@]}") > "$work/stock-client.log" 2>&1 &
  stock=$!
  kx_pids+=("$stock")
  check "Debian's stock client enters the patched server (sv_kx_required 0)" \
    kx_wait "$srv" "team_join player='[0-9]+:StockClient'" 60
  sleep 5  # it has to stay some seconds
  kx_server_cmd "kx_clients"
  check "... the server counts it without the module, so sends it nothing of the module" \
    kx_wait "$srv" "cid=[0-9]+ name='StockClient' without the module" 30
  check "... no handshake with it" test "$(kx_count "$srv" "handshake with client [0-9]+ \(StockClient\)")" = 0
  check "... it stays connected" stays_connected "$work/stock-client.log"
  check "... the stock client is still running" kill -0 "$stock"
  kill -9 "$stock" 2>/dev/null

  # The patched client on the stock server, with its module.
  stock_port=$((port + 10))
  mkdir -p "$work/on-stock" "$work/on-stock-home/.teeworlds/kx"
  cp "$work/client-home/.teeworlds/kx/kxcl.cfg" "$work/on-stock-home/.teeworlds/kx/"
  (cd "$work/on-stock" && stock_run env HOME="$work/stock-server-home" "$stock_server" "sv_register 0" "bindaddr 127.0.0.1" \
    "sv_port $stock_port" "sv_name Stock test" "sv_map dm1") > "$work/stock-server.log" 2>&1 &
  stock_srv=$!
  kx_pids+=("$stock_srv")
  check "Debian's stock server starts" kx_wait "$work/stock-server.log" "server name is" 30
  kx_client_line "$work" "$work/on-stock-home" "$stock_port" OnStock
  (cd "$work/on-stock" && exec "${kx_client_argv[@]}") > "$work/on-stock-client.log" 2>&1 &
  on_stock=$!
  kx_pids+=("$on_stock")
  check "the patched client loads its module" kx_wait "$work/on-stock-client.log" "\[Kestrix\]: module .*kxcl.so, version 1289" 30
  check "... and enters the stock server" kx_wait "$work/stock-server.log" "team_join player='[0-9]+:OnStock'" 60
  sleep 5  # it has to stay some seconds
  check "... stays connected" stays_connected "$work/on-stock-client.log"
  check "... its module saw the connection" grep -q "Kestrix Client connected to server 127.0.0.1:$stock_port" "$work/on-stock-client.log"
  # no anti-cheat side answers: nothing from the module after that line
  module_quiet() {
    test "$(sed -n '/Kestrix Client connected to server/,$p' "$1" | sed 1d | grep -Ec '\[Kestrix( Client)?\]:|\*WARNING\*')" = 0
  }
  check "... and stays quiet (no failure, warning or kick)" module_quiet "$work/on-stock-client.log"
  check "... the patched client is still running" kill -0 "$on_stock"
  check "... the stock server is still running" kill -0 "$stock_srv"
  kill -9 "$on_stock" "$stock_srv" 2>/dev/null
fi

check "the server is still running" kill -0 "$kx_server_pid"
check "the client is still running" kill -0 "$kx_client_pid"
finish
