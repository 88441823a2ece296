#!/usr/bin/env bash
# The protection scans across real processes, beside the main session
# (which catches the cheat): a player without the cheat gives no finding
# (its code compares equal to its files), the folder listing never names a
# file outside the game's folder, a host run under a tracer is reported,
# and (on Linux) so is the host's code once a second process has written
# into it through /proc/PID/mem. On Linux also: a renamed copy of a program
# is found by its digest, a process that holds the host's memory file open
# is named, and a hook of nanosleep copied into the game's folder under
# another name and preloaded is told by the interposed-function scan.
#
#   tests/e2e/scans.sh BUILD_DIR [WINDOWS_BUILD_DIR]
#
# With WINDOWS_BUILD_DIR the host is kxhost.exe with kxcl.dll under Wine
# (BUILD_DIR still gives the Linux kxserver).
[ -n "${2:-}" ] && kx_wine_session=1
. "$(dirname "$0")/own_network.sh"
. "$(dirname "$0")/common.sh"
here=$(cd "$(dirname "$0")/../.." && pwd)
windows=
if [ -n "${2:-}" ]; then windows=$(cd "$2" && pwd) || exit 2; fi
if [ -n "$windows" ]; then
  module=$windows/kxcl.dll
  cheat=$windows/testing/cheat/kxcheat.dll
  host=$windows/tools/kxhost/kxhost.exe
  tracer=$windows/testing/cheat/kxtrace.exe
  pe=$(od -An -tu4 -j60 -N4 "$module" | tr -d ' ')
  wine=64
  [ "$(od -An -tx2 -j$((pe + 4)) -N2 "$module" | tr -d ' ')" = 014c ] && wine=32
else
  module=$build/kxcl.so
  cheat=$build/testing/cheat/kxcheat.so
  host=$tools/kxhost/kxhost
  tracer=$build/testing/cheat/kxtrace
  wine=
fi
for f in "$module" "$cheat" "$host" "$tracer"; do
  [ -e "$f" ] || { echo "FAIL  missing $f"; exit 1; }
done
# Paths as the Windows programs take them: drive Z: is the root.
z() {
  if [ -n "$wine" ]; then
    local path=${1//\//\\}
    printf 'Z:%s' "$path"
  else
    printf '%s' "$1"
  fi
}

# The game's folder, which the host names: one file inside, one outside,
# and links that point out of it.
game=$work/game
mkdir -p "$game/baseq3"
echo pak > "$game/baseq3/pak0.pk3"
echo secret > "$work/secret.txt"
ln -s "$work/secret.txt" "$game/baseq3/secret.cfg"
ln -s "$work" "$game/escape"
marker=$(sed -n 's/^#define KX_CHEAT_MARKER "\(.*\)"$/\1/p' "$here/testing/cheat/cheat.h")
printf 'digest %s\nname %s\nprocess %s\npattern %s\n' "$cheat" "$(basename "$cheat")" "$(basename "$cheat")" "$marker" > "$work/signatures.txt"

# run_host NAME [TRACER [AFTER]]: the host on server NAME, under the tracer
# when one is given (and with $preload preloaded when set); AFTER, when
# given, is called with the host's process id once it started; returns the
# server's status. It starts in the work folder, which
# holds the module's home and so is no game folder: the host names the game's.
run_host() {
  local name=$1 through=${2:-} after=${3:-}
  local port_var=${name}_port pid_var=${name}_pid
  local args=(--module "$(z "$module")" --home "$(z "$home")" --game-folder "$(z "$game")"
              --connect "127.0.0.1:${!port_var}" --frames 100000)
  (
    cd "$work" || exit 1
    # exec, so that the kill below reaches the host itself, not a shell above it
    if [ -n "$wine" ]; then
      # Under Wine the tracer is itself a Windows program that starts the host.
      KX_WINE_EXPECT='Kestrix Client \(v' exec "$here/scripts/wine_run.sh" "$wine" ${through:+"$through"} \
        "$(if [ -n "$through" ]; then z "$host"; else printf '%s' "$host"; fi)" "${args[@]}"
    else
      # (a library preloaded before the sanitizer's runtime is allowed)
      exec ${preload:+env "LD_PRELOAD=$preload" "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"} \
        ${through:+"$through"} "$host" "${args[@]}"
    fi
  ) < /dev/null > "$work/$name-host.log" 2>&1 &
  local host_process=$!
  pids+=("$host_process")
  echo "$host_process" > "$work/$name-host.pid"
  [ -n "$after" ] && "$after" "$host_process"
  wait "${!pid_var}"
  local status=$?
  # the tracer's child, the host, first; then the tracer or the host itself
  pkill -TERM -P "$host_process" 2>/dev/null
  kill "$host_process" 2>/dev/null
  wait "$host_process" 2>/dev/null
  return "$status"
}

# Links are followed on Linux (one that leads back inside lists what is
# inside); Wine shows them as the files they point at, where only the
# Windows system's own links count.
links=
if [ -z "$wine" ]; then
  links=$(printf 'folder escape\nfolder escape/game/baseq3 pak0.pk3\nfolder baseq3/secret.cfg')
fi
# Digests of the host's memory: its code (the first executable segment of
# the program's file, which is mapped from it unchanged) is digested; one
# byte, and the program's headers (mapped read-only, not code), are refused.
digests=
code_digest=
if [ -z "$wine" ]; then
  lowest=$(readelf -lW "$host" | awk '$1 == "LOAD" { print $3; exit }')
  read -r file_offset address < <(readelf -lW "$host" | awk '$1 == "LOAD" && / R E / { print $2, $3; exit }')
  code_offset=$(printf '%x' $((address - lowest + 64)))
  code_file_offset=$((file_offset + 64))
  code_digest=$(dd if="$host" bs=1 skip="$code_file_offset" count=64 status=none | md5sum | cut -c1-32 | tr a-f A-F)
  digests=$(printf 'scan memory-digest %s 64 kxhost\nscan memory-digest 0 1\nscan memory-digest 0 64 kxhost' "$code_offset")
fi
interposed=
[ -z "$wine" ] && interposed="scan interposed nanosleep clock_gettime dlsym"
start_server clean "handshake
$digests
signatures $work/signatures.txt
scan modules
scan memory
scan processes
scan code-diff
$interposed
expect-no-findings
folder baseq3 pak0.pk3
folder ..
folder ../..
folder /
folder $work
$links"
run_host clean
check "no finding without the cheat, and no name from outside the game's folder" test $? = 0
check "every module's code compares equal to its file" grep -Eq "code-diff: PASSED - [1-9][0-9]* 0 0$" "$work/clean.log"
if [ -n "$digests" ]; then
  check "the host's code is digested as its file holds it" grep -q "memory-digest $code_offset 64 kxhost: PASSED - $code_offset 64 $code_digest kxhost" "$work/clean.log"
  check "one byte and the program's headers are refused" \
    test "$(grep -c -e 'memory-digest 0 1: PASSED - 0 1 refused$' -e 'memory-digest 0 64 kxhost: PASSED - 0 64 refused kxhost$' "$work/clean.log")" = 2
  check "no function is interposed in the plain host" grep -q "scan interposed nanosleep clock_gettime dlsym: PASSED - 3 0$" "$work/clean.log"
fi

if [ -z "$wine" ]; then
  # A renamed copy of a program, by its digest; the holder of the host's
  # memory file is another program, so each finding names its own.
  mkdir -p "$work/bin"
  cp "$(command -v tail)" "$work/bin/kworker"
  printf 'program %s\n' "$work/bin/kworker" > "$work/programs.txt"
  "$work/bin/kworker" -f /dev/null &
  pids+=("$!")
  hook=$build/testing/cheat/kxsleephook.so
  cp "$hook" "$game/libspeed.so"
  hold_memory() {
    bash -c 'exec 3< "/proc/$1/mem" && exec sleep 600' _ "$1" &
    pids+=("$!")
  }
  start_server writer "handshake
signatures $work/programs.txt
scan processes
expect-finding program
expect-finding holder
scan interposed nanosleep clock_gettime"
  preload=$game/libspeed.so run_host writer "" hold_memory
  check "the renamed program and the holder of the host's memory are found" test $? = 0
  check "the renamed program is named by its file" grep -q "program (signature 1): [0-9A-F]\{32\} kworker$" "$work/writer.log"
  check "the holder is named by its program" grep -q "holder (signature 0): sleep$" "$work/writer.log"
  check "the preloaded hook in the game's folder reaches nanosleep" \
    grep -q "scan interposed nanosleep clock_gettime: PASSED - 2 1\\\\x0Ananosleep $(stat -c %s "$hook") [0-9A-F]\{32\} libspeed.so/lib" "$work/writer.log"
fi

start_server traced "handshake
scan tracer
expect-finding tracer"
run_host traced "$tracer"
check "the tracer is reported" test $? = 0

# A second process writes 16 bytes into the host's code through
# /proc/PID/mem, as an outside cheat does: the program's .init (it ran at
# start-up and runs no more), once the module is enabled. The finding names
# the program, where the bytes lie from its lowest address and how many.
if [ -z "$wine" ]; then
  read -r init_address init_offset < <(readelf -SW "$host" | awk '$2 == ".init" { print $4, $5; exit }')
  lowest=$(readelf -lW "$host" | awk '$1 == "LOAD" { print $3; exit }')
  patch_offset=$(printf '%x' $((0x$init_address - lowest)))
  host_file=$(readlink -f "$host")
  patch_host() {
    local pid=
    for _ in $(seq 1 300); do
      [ -s "$work/patched-host.pid" ] && grep -q 'Kestrix Client (v' "$work/patched-host.log" 2>/dev/null && break
      sleep 0.1
    done
    pid=$(cat "$work/patched-host.pid" 2>/dev/null) || return 1
    local base
    base=$(awk -v p="$host_file" '$6 == p && $3 == "00000000" { split($1, a, "-"); print a[1]; exit }' "/proc/$pid/maps")
    [ -n "$base" ] || return 1
    local bytes="" b
    for b in $(od -An -tu1 -j$((0x$init_offset)) -N16 "$host"); do bytes+=$(printf '\\%03o' $((b ^ 255))); done
    # shellcheck disable=SC2059
    printf "$bytes" | dd of="/proc/$pid/mem" bs=1 seek=$((0x$base + 0x$patch_offset)) conv=notrunc status=none
  }
  patch_host > "$work/patcher.log" 2>&1 &
  patcher=$!
  start_server patched "handshake
wait 3000
scan code-diff
expect-finding code"
  run_host patched
  patched_status=$?
  wait "$patcher"
  patcher_status=$?
  if [ "$patcher_status" != 0 ]; then
    # Yama's ptrace_scope 1 lets only an ancestor of the game write to it.
    echo "skip  no outside write into the host's code was possible here: $(cat "$work/patcher.log")"
  else
    check "code written by another process is reported" test "$patched_status" = 0
    check "the finding names the program, where and how many bytes" \
      grep -q "code (signature 0): $patch_offset 16 $host_file\$" "$work/patched.log"
    check "the answer lists it" grep -Eq "code-diff: PASSED - [1-9][0-9]* 1 0" "$work/patched.log"
  fi
fi

# An honest tool that preloads: MangoHud's dlsym layer reaches dlsym (told
# by 23, which a server allows by digest), and it is no finding. Not under
# the sanitizer, whose own start-up asks dlsym before the layer is ready
# (the host then crashes before main). (gamemode's library needs the
# session bus, which the loopback-only namespace lacks.)
overlay=/usr/lib/x86_64-linux-gnu/mangohud/libMangoHud_dlsym.so
if [ -z "$wine" ] && [ -e "$overlay" ] && ! readelf -d "$host" | grep -q 'libasan'; then
  start_server honest "handshake
signatures $work/signatures.txt
scan processes
scan interposed dlsym nanosleep clock_gettime glXSwapBuffers
scan modules
expect-no-findings"
  preload=$overlay run_host honest
  check "MangoHud gives no finding" test $? = 0
  check "MangoHud's layer is told reaching dlsym" \
    grep -q "scan interposed dlsym nanosleep clock_gettime glXSwapBuffers: PASSED - 4 1\\\\x0Adlsym $(stat -c %s "$overlay") [0-9A-F]\\{32\\} libMangoHud_dlsym.so/libc.so.6$" "$work/honest.log"
fi

grep -h 'step ' "$work"/*.log
if [ "$failed" != 0 ]; then
  for log in "$work"/*.log; do echo "==== $log"; cat "$log"; done
fi
exit "$failed"
