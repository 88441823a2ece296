#!/usr/bin/env bash
# Kestrix integration for ioquake3 (GPLv2 or later, see ../COPYING.txt).
# The module inside the patched ioquake3 client and the server SDK inside
# the patched dedicated server, playing OpenArena on loopback under an Xvfb of
# its own, in a network namespace of its own with only loopback where the
# system allows it, which fails the test when anything tried to reach
# another address (scripts/loopback_only.sh).
# Checked from the server's log and files and the client's console log:
# the handshake with a signed agent update, a cvar out of the server's range,
# a screenshot the server asks for and one the player takes, the client
# list, a kx_ line typed at the in-game console (never chat; its secret
# masked in the echo and left out of q3history and the logs), a scan
# finding logged with the client, a cheat preloaded into a second client
# found and kicked and a third client with MangoHud without a finding, a
# disconnect and a reconnect, the trust settings refused from lines the player did not type,
# a kick for a broken rule, a client without the module refused by a server
# that requires it, and a hostile client's flood measured.
#
#   integrations/ioquake3/test/game_test.sh
#
# Exits 77 with one line when the engine's source is not found
# (KX_IOQ3_SOURCE, else ../shared/fixtures/ioquake3/ioquake3-70d07d9.tar.xz
# beside the project). Logs and files stay in build/ioquake3/game-test.
set -uo pipefail
. "$(dirname "$0")/../lib.sh"

work=$kx_out/game-test
if [ -z "${KX_IOQ3_NETNS:-}" ] && [ -z "${KX_IOQ3_XVFB:-}" ]; then
  source=$(kx_find_source)
  if [ -z "$source" ]; then
    echo "skipped: no ioquake3 source (set KX_IOQ3_SOURCE, or put the fixture at ../shared/fixtures/ioquake3/ beside the project)"
    exit 77
  fi
  kx_check_openarena || { echo "FAIL  OpenArena is installed"; exit 1; }
  started=$SECONDS
  kx_ensure_built "$source" || { echo "FAIL  the patched engine builds"; exit 1; }
  echo "ok    the patched engine builds ($((SECONDS - started)) s, in $kx_out)"
  # Client side: the stock engine builds from the patched tree with
  # USE_KESTRIX=0; its renderer, without the Kestrix extension, is loaded by
  # the patched client below.
  started=$SECONDS
  stock=$kx_out/stock-build/release-linux-x86_64
  if (cd "$kx_out/src" && nice -n 10 make -j"${KX_JOBS:-2}" release ARCH=x86_64 USE_INTERNAL_LIBS=0 \
      BUILD_GAME_SO=0 BUILD_GAME_QVM=0 BUILD_SERVER=0 USE_KESTRIX=0 BUILD_DIR="$kx_out/stock-build" \
      > "$kx_out/stock-make.log" 2>&1) &&
    nm -D "$stock/renderer_opengl1_x86_64.so" | grep -q " GetRefAPI$" &&
    ! nm -D "$stock/renderer_opengl1_x86_64.so" | grep -q GetRefKestrixAPI &&
    ! grep -q "Kestrix" "$stock/ioquake3.x86_64"; then
    echo "ok    the stock engine builds from the patched tree with USE_KESTRIX=0 ($((SECONDS - started)) s)"
  else
    tail -n 20 "$kx_out/stock-make.log"
    echo "FAIL  the stock engine builds from the patched tree with USE_KESTRIX=0"; exit 1
  fi
  install -m 0755 "$stock/renderer_opengl1_x86_64.so" "$kx_engine/renderer_stock_x86_64.so"
  kx_prepare_session "$work" || { echo "FAIL  the session's files are made"; exit 1; }
  cc -O2 -o "$work/png_check" "$kx_here/test/png_check.c" -lpng || { echo "FAIL  png_check builds"; exit 1; }
  cc -std=c99 -O2 -Wall -Wextra -Werror -D_POSIX_C_SOURCE=200809L -shared -fPIC -I"$(cat "$kx_engine/kestrix-prefix")/include" \
    -o "$work/flood_module.so" "$kx_here/test/flood_module.c" || { echo "FAIL  the hostile client's module builds"; exit 1; }
  cc -std=gnu99 -O2 -Wall -Wextra -Werror -DARCH_STRING='"any"' -I"$kx_out/src/code" -o "$work/spoof_connect" \
    "$kx_here/test/spoof_connect.c" "$kx_out/src/code/qcommon/huffman.c" || { echo "FAIL  spoof_connect builds"; exit 1; }
  cc -std=c99 -O2 -shared -fPIC -fvisibility=hidden -o "$work/kxcheat.so" "$kx_root/testing/cheat/cheat.c" ||
    { echo "FAIL  the test cheat builds"; exit 1; }
fi
kx_private_network "$0" "$@"
if [ -z "${DISPLAY:-}" ] || [ -z "${KX_IOQ3_XVFB:-}" ]; then
  export KX_IOQ3_XVFB=1 KX_XVFB_SCREEN=1024x768x24
  exec "$kx_root/scripts/with_xvfb.sh" bash "$0" "$@"
fi

kx_test_files="server.log, client.log, server-home/kestrix, client-home/kx"
. "$kx_root/integrations/game_checks.sh"
# kx_wait_count FILE PATTERN N SECONDS: until FILE has N lines matching.
kx_wait_count() {
  local i
  for ((i = 0; i < $4 * 10; i++)); do
    [ "$(kx_count "$1" "$2")" -ge "$3" ] && return 0
    sleep 0.1
  done
  return 1
}
trap 'kx_stop_all' EXIT
network=loopback
[ -n "${KX_IOQ3_NETNS:-}" ] && network="a network namespace with only loopback"
echo "ok    running in $network, display $DISPLAY"
port=27960
[ -z "${KX_IOQ3_NETNS:-}" ] && port=$((20000 + RANDOM % 30000))
srv=$work/server.log cl=$work/client.log
me='client [0-9]+ \(KxTester\)'

kx_start_server "$work" "$port"
check "the server starts with the server SDK" kx_wait "$srv" "Kestrix: anti-cheat ready \(server SDK " 60
check "the server reads the cvar rules" grep -q "Kestrix: 2 cvar rules" "$srv"
check "and the scan signatures that sv_kxSignatures names" grep -q "Kestrix: 1 scan signature" "$srv"
kx_wait "$srv" "AAS initialized" 60
kx_server_cmd "addbot sarge 2"
kx_start_client "$work" "$port" KxTester
# No window manager: the focus stays away from the game's window, so every
# screenshot is read from the renderer's back buffer (host_capture).
kx_wait "$cl" "GL_RENDERER" 60
check "the game's window gives up the focus" kx_unfocus

# Client side: the module's longest call in each phase of the session, as
# kxframes gives it since its last call (printed for the notes, not judged:
# a time depends on the machine).
phase_frames() {
  local before
  before=$(kx_count "$cl" "^kxframes: ")
  kx_client_cmd "kxframes"
  kx_wait_count "$cl" "^kxframes: " $((before + 1)) 30 || return 0
  echo "      longest module call, $1: $(grep "^kxframes: " "$cl" | tail -n 1 |
    sed 's/.*module call mean [^,]*, longest //; s/; [0-9]* frame reads.*//')"
}

# The handshake: acknowledged only once the module runs the agent the
# server wants, so it includes the signed update.
kx_wait "$srv" "sending la000132.htm to $me" 120 && phase_frames "start-up, map load and the handshake up to the agent's update"
check "the handshake with the client's module" kx_wait "$srv" "handshake with $me done: session [0-9A-F]{8}, enciphered link, agent 132" 120
phase_frames "the agent's arrival and load, the handshake's end"
check "the server sent the signed agent 132" grep -Eq "sending la000132.htm to $me" "$srv"
check "the agent 132 is installed and loaded in the module's home" \
  cmp -s "$work/client-home/kx/kxag.so" "$kx_out/kestrix-build/testing/agent/kxagent_new.so"
check "the module showed the server's cvar list" grep -q "com_maxfps = \"85\" : must be INSIDE 30 to 125 (OK)" "$cl"

# A cvar out of range: the module warns the player, the server logs it.
kx_client_cmd "set com_maxfps 500"
check "the client's console shows the module's *WARNING* for com_maxfps" kx_wait "$cl" '\*WARNING\*.*com_maxfps' 60
check "the server logs the violation" kx_wait "$srv" "VIOLATION by $me: com_maxfps = \"500\" breaks the rule \"com_maxfps in 30 125\"" 60
# One breach: the module repeats its warning and report every 10 s while
# the value stays outside; the server counts and logs it once, and logs its
# end once the value is back inside.
warned() { [ "$(kx_count "$cl" '\*WARNING\*.*com_maxfps')" -ge 3 ]; }
wait_warned() { for _ in $(seq 1 400); do warned && return 0; sleep 0.1; done; return 1; }
check "the module warned three times about the same breach" wait_warned
check "the server logged one VIOLATION for it" test "$(kx_count "$srv" "VIOLATION by $me")" = 1
kx_client_cmd "set com_maxfps 85"
check "and a line when the value is back inside the rule" \
  kx_wait "$srv" "$me: com_maxfps = \"85\" is inside the rule \"com_maxfps in 30 125\" again" 60
phase_frames "steady play with a rule broken and mended"

# The player's own screenshot, then the server's.
kx_client_cmd "kx_GetSs"
check "kx_GetSs saved a screenshot" kx_wait "$cl" "Kestrix Client: Screenshot saved to " 90
local_shot=$(grep -o "Screenshot saved to .*\.png" "$cl" | head -n 1 | sed 's/^Screenshot saved to //; s#\\#/#g')
check "the local screenshot is in the module's home ($local_shot)" test -s "$local_shot"
check "its log line in kxsslog.htm" grep -q "$(basename "${local_shot:-none}").*Local Screenshot" "$work/client-home/kx/kxsslog.htm"
check_picture "local screenshot" "$local_shot" 640 480

kx_server_cmd "kxscreenshot KxTester"
check "the server requested a screenshot" kx_wait "$srv" "screenshot 1 of $me requested" 30
check "the server saved it after its MD5 check" kx_wait "$srv" "screenshot kx000001.png of $me: [0-9]+ bytes, MD5 [0-9A-F]{32} checked, saved as " 240
saved=$(grep -Eo "screenshot kx000001.png of $me: .*" "$srv" | head -n 1)
path=${saved##*saved as }
digest=$(echo "$saved" | sed -n 's/.* MD5 \([0-9A-F]*\) checked.*/\1/p')
check "the saved file is under fs_homepath ($path)" test -s "$path" -a "${path#$work/server-home/kestrix/screenshots/}" != "$path"
check "its MD5 is the one the module announced" test "$(md5sum < "${path:-/dev/null}" | cut -c1-32 | tr a-f A-F)" = "$digest"
check_picture "server screenshot" "$path" 200 150

frames_before=$(kx_count "$cl" "^kxframes: ")
kx_client_cmd "kxframes"
kx_wait_count "$cl" "^kxframes: " $((frames_before + 1)) 30
check "the screenshots were read from the finished frames (host_capture)" \
  bash -c "grep '^kxframes: ' '$cl' | tail -n 1 | grep -Eq ' [1-9][0-9]* frame reads, longest'"
grep "^kxframes: " "$cl" | tail -n 1 | sed 's/^/      screenshots: /'
check "the renderer handed the frames over from a pixel buffer object, a frame after their read-back" \
  grep -Eq "^kxframes: .*; [1-9][0-9]* handed over" "$cl"

# ---- client side: the module's lines at the in-game console ----
# Typed without a slash, with the engine's con_autochat 1, a kx_ line reaches
# the module and never leaves as chat: it may hold a password. The keys go
# to the game's window through the X server, as the player's would.
type_at_console() {
  local window
  window=$(xdotool search --onlyvisible --name '.' | head -n 1)
  [ -n "$window" ] || return 1
  timeout 10 xdotool windowfocus --sync "$window" &&
    xdotool type --delay 40 "$1" && xdotool key Return
}
kx_client_cmd "con_autochat 1"
kx_client_cmd "toggleconsole"
# The console takes the keys once toggleconsole has run: the echo after it
# says so. A key typed before that is lost, and the rest of the line would
# leave as chat.
kx_client_cmd "echo kx-console-open"
check "the in-game console is open" kx_wait "$cl" "^kx-console-open" 30
check "the player types at the in-game console" type_at_console "kx_LogPw secret123"
check "a kx_ line typed without a slash reaches the module" kx_wait "$cl" "kx_LogPw = " 30
check "no chat line is sent for it" bash -c "! grep -Eq 'say: .*kx_|secret123' '$srv'"
# The engine echoes and keeps the typed line: the module's secret is masked
# in the echo and left out of the history, so a recalled line asks for a new
# value and the password is written nowhere.
check "the console echoes the line with its value masked" kx_wait "$cl" '^\]\\kx_LogPw \*{8}$' 10
recall_line() { timeout 10 xdotool key Up Return && kx_wait "$cl" '^\]\\kx_LogPw $' 10; }
check "the line recalled from the history brings back the name, not the value" recall_line
game_files=$work/client-home/baseoa
check "q3history keeps the line by its name" grep -q 'kx_LogPw' "$game_files/q3history"
no_secret() {
  test -s "$game_files/qconsole.log" && ! grep -q secret123 "$cl" "$game_files/qconsole.log" "$game_files/q3history" "$srv"
}
check "the secret is nowhere in the console, qconsole.log, q3history or the server's log" no_secret
kx_client_cmd "toggleconsole"
kx_client_cmd 'kx_LogPw ""'
check "the game's window gives up the focus again" kx_unfocus

# The whole frame, read inside the frame as before the hand-over.
kx_client_cmd "set cl_kxHandOver 0"
kx_client_cmd "kx_SsOptions 800 600 50 50 1"
kx_client_cmd "kx_GetSs"
saved_twice() { [ "$(kx_count "$cl" "Kestrix Client: Screenshot saved to ")" -ge 2 ]; }
wait_saved_twice() { for _ in $(seq 1 600); do saved_twice && return 0; sleep 0.1; done; return 1; }
check "cl_kxHandOver 0: a whole-frame screenshot through the reader" wait_saved_twice
whole_shot=$(grep -o "Screenshot saved to .*\.png" "$cl" | sed -n 2p | sed 's/^Screenshot saved to //; s#\\#/#g')
check_picture "whole-frame screenshot" "$whole_shot" 800 600
kx_client_cmd "set cl_kxHandOver 1"
kx_client_cmd "kx_SsOptions 640 480 50 50 1"

kx_server_cmd "kxclients"
check "kxclients lists the client with its module, agent and violations" \
  kx_wait "$srv" "KxTester .* module 1.289, agent 132, linked, 1 violation \(last com_maxfps = 500\), 1 screenshot" 30
check "no screenshot is logged as not taken when the game's own frame was" \
  bash -c "! grep -q 'could not be taken' '$srv'"

# The scan signature that sv_kxSignatures names (a library every client
# loads): the module holds it, the server's scan finds it, the finding is
# logged with the client.
check "the client's module holds the server's scan signatures" kx_wait "$srv" "$me holds 1 scan signatures?, refused 0" 60
check "the server logs the finding with the client" kx_wait "$srv" "FINDING on $me: name \(signature 1" 120
grep -Em1 "FINDING on $me: name" "$srv" | sed 's/^/      /'
kx_server_cmd "kxscan KxTester summary"
check "kxscan: the module's summary of the signatures it holds" kx_wait "$srv" "$me: scan Z: 1 0 1 0 [0-9A-F]{32}" 30
kx_server_cmd "kxscan KxTester nosuchscan"
check "kxscan: an unknown scan is named as such" kx_wait "$srv" "$me: unknown scan name" 10
phase_frames "whole-frame screenshot, the scans and the server's questions"

# A demo recorded while the module's bytes flow (a scan asked and answered)
# leaves them out: Debian's stock ioquake3 plays it to its end.
kx_client_cmd "record kxdemo"
kx_wait "$cl" "recording to demos/kxdemo" 10
kx_server_cmd "kxscan KxTester summary"
scanned() { [ "$(kx_count "$srv" "$me: scan Z: ")" -ge 2 ]; }
wait_scanned() { for _ in $(seq 1 300); do scanned && return 0; sleep 0.1; done; return 1; }
check "a scan while the client records a demo" wait_scanned
kx_client_cmd "stoprecord"
demo=$work/client-home/baseoa/demos/kxdemo.dm_71
check "the demo was written ($demo)" kx_wait "$cl" "Stopped demo" 10
stock=/usr/lib/ioquake3/ioquake3
if [ -x "$stock" ]; then
  mkdir -p "$work/stock-home/baseoa/demos"
  cp "$demo" "$work/stock-home/baseoa/demos/"
  "$stock" +set fs_basepath "$kx_oa/root/usr/lib/openarena" +set fs_homepath "$work/stock-home" \
    +set com_basegame baseoa +set com_protocol 71 +set vm_cgame 0 +set vm_ui 0 +set r_fullscreen 0 \
    +set r_mode -1 +set r_customwidth 640 +set r_customheight 480 +set in_nograb 1 +set s_initsound 0 \
    +set com_introplayed 1 +set cl_renderer opengl1 +set timedemo 1 +demo kxdemo < /dev/null > "$work/stock-demo.log" 2>&1 &
  stock_pid=$!
  kx_pids+=("$stock_pid")
  check "Debian's stock ioquake3 plays the demo to its end" kx_wait "$work/stock-demo.log" "^[0-9]+ frames,? [0-9.]+ seconds:? [0-9.]+ fps" 120
  check "without an illegible server message" bash -c "! grep -q 'Illegible server message' '$work/stock-demo.log'"
  kill -9 "$stock_pid" 2>/dev/null
else
  echo "FAIL  Debian's ioquake3 is installed (integrations/ioquake3/install_deps.sh)"
  failed=1
fi

# Leave and come back: a new link, the server goes on.
kx_client_cmd "disconnect"
check "the server saw the client leave" kx_wait "$srv" "$me left: [0-9]+ violation\(s\), 1 screenshot\(s\) saved" 30

# While off any server: a line the player types may change what the module
# trusts; the same settings from text the player did not type (a
# configuration file executed now, a cvar's text run by vstr: the paths the
# game's own code and the server take through the command buffer) are
# refused and keep their values.
hostile_key=$(printf '%064d' 7)
mkdir -p "$work/client-home/baseoa"
printf 'kx_UpdateKey %s\nkx_AllowDowngrade 0\n' "$hostile_key" > "$work/client-home/baseoa/kxhostile.cfg"
kx_client_cmd "kx_AllowDowngrade 1"
check "the player's typed line changes a trust setting" kx_wait "$cl" "kx_AllowDowngrade = 1 \(0=No, 1=Yes\)" 30
kx_client_cmd "exec kxhostile.cfg"
check "an executed configuration file may not change the update key" \
  kx_wait "$cl" "kx_UpdateKey not changed: it changes only from a line typed" 30
check "nor take back the player's consent" kx_wait "$cl" "kx_AllowDowngrade not changed: it changes only from a line typed" 30
kx_client_cmd "set kxhostile \"kx_UpdateKey $hostile_key\""
kx_client_cmd "vstr kxhostile"
check "nor a cvar's text run by vstr" \
  kx_wait_count "$cl" "kx_UpdateKey not changed: it changes only from a line typed" 2 30
check "the update key is still the player's" kx_wait "$cl" "kx_UpdateKey = $(cat "$work/update.pub")" 30
check "it was never the hostile one" bash -c "! grep -q 'kx_UpdateKey = $hostile_key' '$cl'"
kx_client_cmd "kx_AllowDowngrade 0"

kx_client_cmd "connect 127.0.0.1:$port"
reconnected() { [ "$(kx_count "$srv" "handshake with $me done")" -ge 2 ]; }
wait_reconnected() { for _ in $(seq 1 600); do reconnected && return 0; sleep 0.1; done; return 1; }
check "a new handshake after reconnecting" wait_reconnected
kx_server_cmd "kxclients"
check "the server goes on with the client linked again" kx_wait "$srv" "KxTester .* module 1.289, agent 132, linked, 0 violations" 30

# With sv_kxKick 1 a breach costs the player the game, the reason shown.
kx_server_cmd "set sv_kxKick 1"
kx_client_cmd "set com_maxfps 500"
check "sv_kxKick 1: the server kicks the client that breaks a rule" \
  kx_wait "$srv" "Kestrix: kicking client [0-9]+ \(KxTester\): broke this server's rule 'com_maxfps in 30 125' with 500 \(Kestrix\)" 60
check "the player is shown the whole reason" kx_wait "$cl" "KxTester.* broke this server's rule 'com_maxfps in 30 125' with 500 \(Kestrix\)" 30
kx_client_cmd "set com_maxfps 85"

# A client without the module plays where the module is not required, and
# a server that requires it refuses that client.
mkdir -p "$work/bare-home"
kx_client_line "$work" "$work/bare-home" "$port" NoModule +set cl_kxModule "$work/no-such-module.so"
"${kx_client_argv[@]}" < /dev/null > "$work/bare-client.log" 2>&1 &
bare=$!
kx_pids+=("$bare")
check "a client without the module enters a server that does not require it" \
  kx_wait "$srv" "Kestrix: client [0-9]+ \(NoModule\) has no Kestrix module" 60
kx_server_cmd "kxscreenshot NoModule"
check "a request for a client without the module says it has none" \
  kx_wait "$srv" "Kestrix: client [0-9]+ \(NoModule\) runs no Kestrix module" 10
kill -9 "$bare" 2>/dev/null
kx_server_cmd "set sv_kxRequire 1"
"${kx_client_argv[@]}" < /dev/null > "$work/bare-client.log" 2>&1 &
bare=$!
kx_pids+=("$bare")
check "with sv_kxRequire 1 the client without the module is told why it is refused" \
  kx_wait "$work/bare-client.log" "This server requires the Kestrix anti-cheat module" 60
check "the server logs the refusal" kx_wait "$srv" "Kestrix: refused .* \(NoModule\): no Kestrix module" 10
kill -9 "$bare" 2>/dev/null

# A forged connect (no challenge, as from an address that never asked for
# one) gets no word of the Kestrix refusal and no line; the engine's own
# "bad challenge" answer stays. A client that answered its challenge and
# connects again and again is told once and logged once.
"$work/spoof_connect" "$port" Spoofer 50 > "$work/spoof.log" 2>&1
check "a forged connect: the engine's own answer only" grep -q "^reply: print No or bad challenge" "$work/spoof.log"
check "no Kestrix answer to it" bash -c "! grep -q 'Kestrix' '$work/spoof.log'"
"$work/spoof_connect" "$port" Spoofer 50 challenge > "$work/spoof-challenged.log" 2>&1
check "50 connects after a challenge: told once why" \
  test "$(grep -c 'requires the Kestrix anti-cheat module' "$work/spoof-challenged.log")" = 1
kx_server_cmd "echo spoof-done"
kx_wait "$srv" "^spoof-done" 30
check "no refusal line for the forged connects, one for the challenged ones" \
  test "$(kx_count "$srv" "Kestrix: refused .* \(Spoofer\)")" = 1
# A cheat in the client: the test cheat (testing/cheat/cheat.c) preloaded
# into a second player's game, named by the signatures file that
# sv_kxSignatures names now (its digest, name and code pattern). The
# server logs the finding with the client and, with sv_kxKickOnFinding 1,
# kicks it for a reason that names the report and nothing of the
# signature. A third player runs MangoHud (Debian's, its dlsym hook, over
# llvmpipe): a preload the server hears of as information, and no finding.
marker=$(sed -n 's/^#define KX_CHEAT_MARKER "\(.*\)"$/\1/p' "$kx_root/testing/cheat/cheat.h")
printf 'digest %s\nname kxcheat.so\npattern %s\n' "$work/kxcheat.so" "$marker" \
  > "$work/server-home/kestrix/cheat_signatures.txt"
kx_server_cmd "set sv_kxSignatures cheat_signatures.txt"
kx_server_cmd "set sv_kxKickOnFinding 1"
check "sv_kxSignatures read again when it changes" kx_wait "$srv" "Kestrix: 3 scan signatures" 30
# players of their own: the trusted key and the agent of the first one's
# home, their own identifiers
for player in cheater mangohud; do
  rm -rf "$work/$player-home"
  mkdir -p "$work/$player-home"
  cp -r "$work/client-home/kx" "$work/$player-home/kx"
  rm -f "$work/$player-home/kx/kxid.dat" "$work/$player-home/kx/kxcl.log"
done
kx_client_line "$work" "$work/cheater-home" "$port" Cheater
LD_PRELOAD=$work/kxcheat.so "${kx_client_argv[@]}" < /dev/null > "$work/cheater-client.log" 2>&1 &
cheater_pid=$!
kx_pids+=("$cheater_pid")
kx_client_line "$work" "$work/mangohud-home" "$port" MangoPlayer
mangohud --dlsym "${kx_client_argv[@]}" < /dev/null > "$work/mangohud-client.log" 2>&1 &
mango_pid=$!
kx_pids+=("$mango_pid")
cheater='client [0-9]+ \(Cheater\)' mango='client [0-9]+ \(MangoPlayer\)'
check "the server logs the finding of the cheat loaded into the client" \
  kx_wait "$srv" "FINDING on $cheater: (digest|name|pattern) \(signature [0-9]+\): " 120
grep -Em3 "FINDING on $cheater" "$srv" | sed 's/^/      /'
check "sv_kxKickOnFinding 1: the client is kicked, the reason naming the report only" \
  kx_wait "$srv" "Kestrix: kicking $cheater: found (a known cheat module \(module scan\)|known cheat code \(memory scan\)) \(Kestrix\)" 60
grep -Em1 "Kestrix: kicking $cheater" "$srv" | sed 's/^/      /'
check "MangoHud runs in the third player's game" kx_wait "$work/mangohud-client.log" "GL_RENDERER" 60
check "its module finishes the handshake" kx_wait "$srv" "handshake with $mango done" 120
kx_server_cmd "kxscan MangoPlayer preload"
check "the server hears of MangoHud's preload as information (18)" \
  kx_wait "$srv" "Kestrix: $mango: scan \?: [0-9]+ [0-9]+ .*libMangoHud" 60
grep -Em1 "$mango: scan \?: " "$srv" | sed 's/^/      /'
kx_server_cmd "kxscan MangoPlayer wxmemory"
check "and of Mesa's writable and executable code as information (20)" \
  kx_wait "$srv" "Kestrix: $mango: scan \?: [0-9]+ [1-9][0-9]* .*anonymous [0-9]+ wx" 60
grep -Em1 "$mango: scan \?: [0-9]+ [0-9]+ (anonymous|memfd|deleted|agent)" "$srv" | sed 's/^/      /'
kx_server_cmd "kxscan MangoPlayer interposed dlsym glXSwapBuffers SDL_GL_SwapWindow"
check "the functions MangoHud takes over told as information (23)" kx_wait "$srv" "Kestrix: $mango: scan \?: 3 [0-9]+" 60
grep -Em1 "$mango: scan \?: 3 [0-9]+" "$srv" | sed 's/^/      /'
kx_server_cmd "kxscan MangoPlayer code-diff"
check "every module's code in MangoHud's and Mesa's game compares equal to its file (19)" \
  kx_wait "$srv" "Kestrix: $mango: scan \?: [1-9][0-9]* 0 [0-9]+" 120
grep -Em1 "$mango: scan \?: [1-9][0-9]* 0 [0-9]+" "$srv" | sed 's/^/      /'
kx_server_cmd "kxscan MangoPlayer all"
check "the modules, their code and the tracer scanned in MangoHud's game" kx_wait "$srv" "Kestrix: $mango: scan \+: " 120
grep -Em1 "$mango: scan \+: " "$srv" | sed 's/^/      /'
check "no finding for the player with MangoHud, and no kick" bash -c "! grep -Eq '(FINDING on|kicking) $mango' '$srv'"
kill -9 "$cheater_pid" "$mango_pid" 2>/dev/null
kx_server_cmd "set sv_kxKickOnFinding 0"
kx_server_cmd "set sv_kxSignatures scan_signatures.txt"

# ---- client side: a renderer built without the Kestrix extension ----
# The patched client loads the stock engine's renderer, as any out-of-tree one.
# Its module stays on the private network (LAN mode: no master servers).
mkdir -p "$work/stockref-home/kx"
chmod 700 "$work/stockref-home/kx"
printf 'KX_LAN 1\r\n' > "$work/stockref-home/kx/kxcl.cfg"
kx_client_line "$work" "$work/stockref-home" "$port" StockRenderer +set cl_renderer stock
"${kx_client_argv[@]}" < /dev/null > "$work/stockref-client.log" 2>&1 &
stockref=$!
kx_pids+=("$stockref")
check "the patched client loads a renderer built without the Kestrix extension" \
  kx_wait "$work/stockref-client.log" "GL_RENDERER" 60
check "it is that renderer, with no fall back to another" \
  bash -c "grep -q 'renderer_stock_x86_64.so' '$work/stockref-client.log' && ! grep -q '^failed:' '$work/stockref-client.log'"
kill -9 "$stockref" 2>/dev/null
wait "$stockref" 2>/dev/null

# One hostile client must not stall the server: the marker in its userinfo,
# no module behind it (test/flood_module.c stands in for kxcl.so), floods of
# plain frames under the session it answered the server's probe with:
# package requests for a package of 1 MiB, then violation reports and
# identifier answers with ever new session ids, as fast as the client's
# packets carry them. com_speeds 3 times every packet the server reads and
# every server frame.
kx_server_cmd "set sv_kxKick 0"
kx_server_cmd "set sv_kxRequire 0"
head -c 524288 /dev/urandom > "$work/big-agent.so"
"$kx_out/kestrix-build/tools/kxpack/kxpack" pack --kind agent --version 133 --platform L --key "$work/update.key" \
  "$work/big-agent.so" "$work/server-home/kestrix/packages" >/dev/null
mkdir -p "$work/flood-home"
flood_log=$work/flood-client.log
kx_client_line "$work" "$work/flood-home" "$port" Flooder +set cl_kxModule "$work/flood_module.so" \
  +set cl_maxpackets 125 +set com_maxfps 125
flood_from=$(wc -l < "$srv")
kx_server_cmd "set com_speeds 3"
# the reference: 40 frames before the hostile client starts, however fast it connects
referenced() { [ "$(tail -n +"$((flood_from + 1))" "$srv" | grep -c '^frame:')" -ge 40 ]; }
wait_referenced() { for _ in $(seq 1 300); do referenced && return 0; sleep 0.1; done; return 1; }
wait_referenced
KX_FLOOD_AGENT=133 "${kx_client_argv[@]}" < /dev/null > "$flood_log" 2>&1 &
flood_pid=$!
kx_pids+=("$flood_pid")
check "the hostile client gets the server's first frame" kx_wait "$flood_log" "flood: the session answered" 90
check "it floods package requests, then reports and session ids" kx_wait "$flood_log" "flood: phase 2 done" 30
kill -9 "$flood_pid" 2>/dev/null
# the server's console line comes after what it still had to read
kx_server_cmd "echo flood-measured"
check "the server has read the whole flood" kx_wait "$srv" "^flood-measured" 300
kx_server_cmd "set com_speeds 0"
flood_to=$(grep -n "^flood-measured" "$srv" | tail -n 1 | cut -d: -f1)
sed -n "$((flood_from + 1)),${flood_to}p" "$srv" > "$work/flood-server.log"
grep -o "flood: phase [12] done, [0-9]* frames queued" "$flood_log" | sed 's/^/      /'
# A frame's cost: the server's own time in it (sv: the game's code, gm, runs
# the bots whatever clients send) and that of the packets read since the
# frame before (the server reads every waiting packet before its next frame). The
# frames before the hostile client's session answer (the client connecting)
# are the reference of the same run; those up to its "flood begins" hold the
# one package request that made the server read and cut the package, once,
# as the first honest request would; the flood's frames come after.
flood_session=$(grep -n "Flooder): identifier answer: session 4B584B58" "$work/flood-server.log" | head -n 1 | cut -d: -f1)
flood_start=$(grep -n "distress report from client [0-9]* (Flooder): flood begins" "$work/flood-server.log" | head -n 1 | cut -d: -f1)
read -r ref_frames ref_longest first_longest frames longest packets flood_ms < <(awk \
  -v session="${flood_session:-999999999}" -v start="${flood_start:-999999999}" '
  /^SV_PacketEvent time: / { pending += $3; if (NR > start) { packets++; flood_ms += $3 } }
  /^frame:/ { match($0, / sv: *[0-9]+/); own = substr($0, RSTART + 4, RLENGTH - 4) + 0; cost = own + pending
              pending = 0
              if (NR < session) { ref++; if (cost > ref_longest) ref_longest = cost }
              else if (NR < start) { if (cost > first_longest) first_longest = cost }
              else { frames++; flood_ms += own; if (cost > longest) longest = cost } }
  END { if (pending > longest) longest = pending  # a frame that the packets still held up
        printf "%d %d %d %d %d %d %d\n", ref, ref_longest, first_longest, frames, longest, packets, flood_ms }' \
  "$work/flood-server.log")
flood_lines=$(grep -c "Kestrix" "$work/flood-server.log")
echo "      reference: $ref_frames frames, longest ${ref_longest} ms; the first package request: longest frame" \
  "${first_longest} ms; the flood: $packets packets over $frames frames, longest frame ${longest} ms, server time" \
  "${flood_ms} ms in all; $flood_lines Kestrix log lines"
check "the flood was measured (${frames:-0} frames after ${ref_frames:-0} of reference)" \
  test -n "$flood_session" -a -n "$flood_start" -a "${frames:-0}" -ge 100 -a "${ref_frames:-0}" -ge 20
# The figures above are the measure. The checks leave room for a machine
# shared with other builds, where one pre-empted frame alone takes tens of
# milliseconds; the fault they catch held one frame for seconds.
check "no frame of the flood costs more than 50 ms beyond the reference's longest (${longest:-?} ms against ${ref_longest:-?} ms)" \
  test "${longest:-999}" -le $((${ref_longest:-0} + 50))
check "the flood costs at most 1 ms a frame on average (${flood_ms:-?} ms over ${frames:-?} frames)" \
  test "${flood_ms:-999999}" -le "${frames:-0}"
# the SDK's bound: 60 lines a client a minute and its summary, beside the
# engine's own connect line
check "and a bounded number of log lines ($flood_lines)" test "$flood_lines" -le 64

check "the server is still running" kill -0 "$kx_server_pid"
check "the client is still running" kill -0 "$kx_client_pid"
kx_client_cmd "quit"
kx_server_cmd "quit"
finish
