#!/usr/bin/env bash
# One scripted session across real processes on loopback: a master server,
# a game server and a host with the built module, in a fresh folder.
#
#   scripts/session.sh BUILD_DIR [WORK_DIR] [WINDOWS_BUILD_DIR]
#
# BUILD_DIR holds kxcl.so, tools/ and testing/agent/ of one Linux build.
# With WINDOWS_BUILD_DIR (a win64 or win32 build), the player is on Windows:
# its kxhost.exe, kxcl.dll and agent DLLs run under wine64 (under the 32-bit
# Wine for an i686 build) against the Linux servers and package maker of
# BUILD_DIR, and the update is a Windows package.
#
# Prints a short transcript and exits 0 only when every check passed: the
# game server's checks of its script, the master's log and the files the
# module wrote. The logs stay in WORK_DIR (a new temporary folder when not
# given or empty).
set -uo pipefail
# The host may be gone when the console is written to.
trap '' PIPE

here=$(cd "$(dirname "$0")/.." && pwd)
: "${1:?usage: session.sh BUILD_DIR [WORK_DIR] [WINDOWS_BUILD_DIR]}"
# In a network namespace of its own with only loopback (the caller's for a
# Windows player under Wine), which fails the session when anything tried
# another address.
[ -n "${3:-}" ] && kx_wine_session=1
. "$here/tests/e2e/own_network.sh"
# build, work, tools, home, check and the servers' start.
. "$here/tests/e2e/common.sh" "$1" "${2:-$(mktemp -d /tmp/kxsession.XXXXXX)}"
check_indent="  "
windows=
if [ -n "${3:-}" ]; then windows=$(cd "$3" && pwd) || exit 2; fi
if [ -n "$windows" ]; then
  module=$windows/kxcl.dll
  host=$windows/tools/kxhost/kxhost.exe
  agents=$windows/testing/agent
  cheat=$windows/testing/cheat/kxcheat.dll
  library=dll
  platform=W
  # The machine field of the DLL's PE header picks the Wine.
  [ -e "$module" ] || { echo "missing $module"; exit 2; }
  pe=$(od -An -tu4 -j60 -N4 "$module" | tr -d ' ')
  case $(od -An -tx2 -j$((pe + 4)) -N2 "$module" | tr -d ' ') in
    014c) wine=32 ;;
    8664) wine=64 ;;
    *) echo "$module is not an i386 or x86-64 DLL"; exit 2 ;;
  esac
else
  module=$build/kxcl.so
  host=$tools/kxhost/kxhost
  agents=$build/testing/agent
  cheat=$build/testing/cheat/kxcheat.so
  library=so
  platform=L
  wine=
fi
for f in "$module" "$host" "$tools/kxserver/kxserver" "$tools/kxmaster/kxmaster" \
         "$tools/kxpack/kxpack" "$agents/kxagent_old.$library" "$agents/kxagent_new.$library" "$cheat"; do
  [ -e "$f" ] || { echo "missing $f (build the module, the tools and the test agents first)"; exit 2; }
done

server=$work/server
master=$work/master
rm -rf "$home" "$server" "$master" "$work/console" "$work/update.key" "$work/update.pub" "$work"/*.log
mkdir -p "$home" "$server/packages" "$server/screenshots" "$master"

# ---- the vendor's signing key and the update package --------------------
"$tools/kxpack/kxpack" keygen "$work/update.pub" "$work/update.key" >/dev/null
public_key=$(cat "$work/update.pub")
"$tools/kxpack/kxpack" pack --kind agent --version 132 --platform "$platform" --key "$work/update.key" \
  "$agents/kxagent_new.$library" "$server/packages" >/dev/null
record=$("$tools/kxpack/kxpack" record --kind agent --version 132 --platform "$platform" "$agents/kxagent_new.$library")

# ---- the player's machine: the older agent, the key, the directory ------
# As the installer leaves it: the agent with its signature beside it.
cp "$agents/kxagent_old.$library" "$home/kxag.$library"
"$tools/kxpack/kxpack" sign --kind agent --version 131 --platform "$platform" --key "$work/update.key" \
  "$home/kxag.$library" "$home/kxag.sig" >/dev/null
# The master's name by address: the module's start-up looks up no name.
printf 'kx_UpdateKey %s\r\nKX_MASTERNAME 127.0.0.1\r\n' "$public_key" > "$home/kxcl.cfg"
cat > "$work/host.cfg" <<'EOF'
set name DemoPlayer
set com_maxfps 85
set r_gamma 1
bind MOUSE1 +attack
bind SPACE +moveup
EOF

cat > "$server/cvars.txt" <<'EOF'
com_maxfps in 30 125
r_gamma in 0.5 1.5
EOF
# The player also runs a cheat (testing/cheat): the server's signatures
# name it by the digest of its file, by its name and by the bytes in its code.
cat > "$server/signatures.txt" <<EOF
digest $cheat
name $(basename "$cheat")
pattern $(sed -n 's/^#define KX_CHEAT_MARKER "\(.*\)"$/\1/p' "$here/testing/cheat/cheat.h") module $(basename "$cheat")
EOF
script=$(cat <<EOF
handshake
console Welcome to the Kestrix reference server
cvars $server/cvars.txt
report-cvars com_maxfps
expect-violation com_maxfps
query-cvar r_gamma
query-bindings +attack
signatures $server/signatures.txt
scan modules
scan memory
expect-finding digest
expect-finding name
expect-finding pattern
screenshot $server/screenshots
update-agent 132
EOF
)

# The master's directory answer, and a name cache of 200 entries (two
# blocks) of which the master leaves the first out at first: the second
# shows the module the gap and it asks for the rest again.
for i in $(seq 1 199); do echo "host$i.kestrix.demo 10.0.$((i / 256)).$((i % 256))"; done > "$master/names.txt"
echo "master.kestrix.demo 127.0.0.1" >> "$master/names.txt"

# The module starts with this directory: the master by address in all four
# places (it takes them in turn), and the record that the agent package
# must match. The master answers with its name instead, which the name
# cache it sends then resolves.
prepare_master() {
  {
    printf '\r\nTHIS IS A GENERATED FILE - ** DO NOT EDIT **\r\n\r\n'
    for n in 2 3 4 5; do printf '<p> S %s 127.0.0.1 %s 0\r\n' "$n" "$1"; done
    printf '%s\r\n' "$record"
  } > "$home/kxcl.db"
  {
    for n in 2 3 4 5; do echo "<P> S $n master.kestrix.demo $1 0"; done
    echo "$record"
  } > "$master/directory.txt"
}
start_on_port master "$tools/kxmaster/kxmaster" --port {port} --directory "$master/directory.txt" \
    --name-cache "$master/names.txt" --drop-block 0 --seconds 120 &&
  start_server server "$script" --agent-version 131 --packages "$server/packages" ||
  { echo "cannot start the servers"; cat "$work/master.log" "$work/server.log"; exit 1; }

# The player: plays, sets a cvar out of range, takes a local screenshot and
# makes the master query run at once. Lines go to the host as typed.
# Under Wine the host takes its paths as Windows paths (drive Z: is the
# root), and the run passes only when the module printed the server's
# console line: Wine can exit 0 having run nothing.
mkfifo "$work/console"
if [ -n "$wine" ]; then
  z() { local path=${1//\//\\}; printf 'Z:%s' "$path"; }
  KX_WINE_EXPECT='^Kestrix Client: Welcome to the Kestrix reference server' \
    "$here/scripts/wine_run.sh" "$wine" "$host" --module "$(z "$module")" --home "$(z "$home")" \
    --config "$(z "$work/host.cfg")" --connect "127.0.0.1:$server_port" --load-library "$(z "$cheat")" \
    < "$work/console" > "$work/host.log" 2>&1 &
else
  "$host" --module "$module" --home "$home" --config "$work/host.cfg" \
    --connect "127.0.0.1:$server_port" --load-library "$cheat" < "$work/console" > "$work/host.log" 2>&1 &
fi
host_pid=$!
exec 3> "$work/console"
{
  sleep 3;  echo "KX_NEXTMASTER" >&3
  sleep 3;  echo "set com_maxfps 500" >&3
  sleep 3;  echo "kx_GetSs" >&3
} &
typer_pid=$!

# The game server decides when the session is over; a host that ended
# first (or, under Wine, never ran) ends it too, as a failure.
while kill -0 "$server_pid" 2>/dev/null && kill -0 "$host_pid" 2>/dev/null; do sleep 0.2; done
if kill -0 "$server_pid" 2>/dev/null; then
  echo "the host ended before the game server's script; stopping the server"
  kill "$server_pid" "$typer_pid" 2>/dev/null
fi
wait "$server_pid"
server_status=$?
wait "$typer_pid" 2>/dev/null
# The module asks the master again for a missing block within seconds.
for _ in $(seq 1 100); do grep -q 'restart request' "$work/master.log" && break; sleep 0.1; done
sleep 1
echo "quit" >&3 2>/dev/null
exec 3>&-
# Wine takes a few seconds to wind down.
for _ in $(seq 1 150); do kill -0 "$host_pid" 2>/dev/null || break; sleep 0.1; done
kill "$host_pid" 2>/dev/null
wait "$host_pid" 2>/dev/null
host_status=$?
kill "$master_pid" 2>/dev/null
wait "$master_pid" 2>/dev/null

# ---- the transcript -----------------------------------------------------
failed=0
echo "Game server steps:"
grep '^\[server\] step ' "$work/server.log" | sed 's/^\[server\] /  /'
check "every game-server step passed" test "$server_status" = 0
# The module repeats its report while com_maxfps stays at 500: one breach.
check "one breach of com_maxfps is one VIOLATION line" test "$(grep -c 'VIOLATION by' "$work/server.log")" = 1
echo "Host and module:"
check "the module warned about com_maxfps" grep -q '\*WARNING\*.*com_maxfps' "$work/host.log"
shot=$(find "$home/scrnshot" -name '*.png' 2>/dev/null | head -n 1)
check "a local screenshot was saved (${shot#$work/})" test -n "$shot"
check "the screenshot log names it" grep -q "$(basename "${shot:-none}")" "$home/kxsslog.htm"
check "the agent 132 is installed as kxag.$library" cmp -s "$home/kxag.$library" "$agents/kxagent_new.$library"
check "the host ${wine:+ran under Wine and }quit when told to" test "$host_status" = 0
echo "Master server:"
check "the module sent both queries" grep -q 'file query' "$work/master.log"
check "a restart request was answered" grep -q 'restart request' "$work/master.log"
check "the name cache arrived whole" cmp -s "$home/kxns.dat" "$master/kxns.dat"
echo "Files: $work (server.log, host.log, master.log, home/, server/screenshots/)"
if [ "$failed" = 0 ]; then echo "Session passed."; else echo "Session FAILED."; fi
exit "$failed"
