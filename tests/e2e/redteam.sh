#!/usr/bin/env bash
# The red-team table ("What the scans catch" in docs/protocol.md) played
# against the built module: each cheat technique of testing/cheat and each
# honest tool (the real one where Debian ships it, a stand-in of
# testing/honest otherwise) runs in the reference host against a reference
# server of its own, which sends the cheats' signatures (the digest and name
# of each cheat's own build, its 16-byte pattern and the names of the
# cheats' programs) and asks for every scan. What the server hears must be
# what the table's row says: the rows are read from the document, so the
# two cannot drift apart.
#
#   tests/e2e/redteam.sh BUILD_DIR [WORK_DIR]
#
# KX_REDTEAM_ROWS="id id..." plays only those rows.
# Every row is a play function below; a row of the table without one, or a
# play without a row, fails the run.
. "$(dirname "$0")/own_network.sh"
. "$(dirname "$0")/common.sh"
here=$(cd "$(dirname "$0")/../.." && pwd)
read -ra only <<< "${KX_REDTEAM_ROWS:-}"
cheats=$build/testing/cheat
honest=$build/testing/honest
module=$build/kxcl.so
host=$tools/kxhost/kxhost
for f in "$module" "$host" "$cheats/kxcheat.so" "$cheats/kxhook.so" "$cheats/kxwriter" "$honest/kxjit.so"; do
  [ -e "$f" ] || { echo "FAIL  missing $f"; exit 1; }
done
# The host is built with AddressSanitizer in the test builds: a preloaded
# library comes before its runtime, which it must be told to allow.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0:detect_leaks=0

# The table's rows: "| technique | `id` | caught by | how fast | `expectations` |".
table=$(sed -n '/<!-- red-team table: begin -->/,/<!-- red-team table: end -->/p' "$here/docs/protocol.md" |
  awk -F'|' 'NF >= 6 && $3 ~ /`/ { id = $3; gsub(/[ `]/, "", id); want = $(NF - 1); gsub(/^ *`|` *$/, "", want); print id "\t" want }')
[ -n "$table" ] || { echo "FAIL  no red-team table in docs/protocol.md"; exit 1; }

game=$work/game
mkdir -p "$game/baseq3"
marker=$(sed -n 's/^#define KX_CHEAT_MARKER "\(.*\)"$/\1/p' "$here/testing/cheat/cheat.h")
{
  for library in kxcheat kxhook kxflip kxpoly kxpolyx kxxonly kxmemfd; do
    printf 'digest %s\nname %s.so\n' "$cheats/$library.so" "$library"
  done
  printf 'pattern %s\n' "$marker"
} > "$work/signatures.txt"

# A careful cheat ships every copy unique: another name, one byte more.
fresh_copy() {
  cp "$1" "$2" && printf '\0' >> "$2"
}

# Each play sets what the host runs with: wrapper (a command before the
# host), env (NAME=VALUE words), args (more host arguments), and after (a
# function given the host's process id, run once the host started; it makes
# $work/ID.ready when what it plays is done); records, signature lines of
# its own beside the common ones (process records go only to the row whose
# program they name: the process scan sees the other rows' programs too).
play_plain() { :; }
play_renamed_hook() {
  fresh_copy "$cheats/kxhook.so" "$game/libgl_helper.so"
  env=("LD_PRELOAD=$game/libgl_helper.so")
}
play_memfd_library() {
  fresh_copy "$cheats/kxmemfd.so" "$game/libmemfd_copy.so"
  args=(--load-library "$game/libmemfd_copy.so")
}
play_writable_then_exec() {
  fresh_copy "$cheats/kxflip.so" "$game/libflip_copy.so"
  args=(--load-library "$game/libflip_copy.so")
}
play_polymorphic() {
  fresh_copy "$cheats/kxpoly.so" "$game/libpoly_copy.so"
  args=(--load-library "$game/libpoly_copy.so")
}
play_polymorphic_execute_only() {
  fresh_copy "$cheats/kxpolyx.so" "$game/libpolyx_copy.so"
  args=(--load-library "$game/libpolyx_copy.so")
}
play_execute_only() {
  fresh_copy "$cheats/kxxonly.so" "$game/libxonly_copy.so"
  args=(--load-library "$game/libxonly_copy.so")
}
# the writers run renamed, as kworker, from a folder of their own
writer() {
  local how=$1 id=$2 pid=$3
  mkdir -p "$work/$id-bin"
  cp "$cheats/kxwriter" "$work/$id-bin/kworker"
  "$work/$id-bin/kworker" "$how" "$pid" > "$work/$id-writer.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do
    grep -q 'wrote 16 bytes' "$work/$id-writer.log" && { touch "$work/$id.ready"; return; }
    kill -0 "${pids[-1]}" 2>/dev/null || return
    sleep 0.1
  done
}
play_proc_mem_writer() { after=(writer mem proc_mem_writer); records="process kxwriter
program $cheats/kxwriter"; }
play_vm_writer() { after=(writer vm vm_writer); records="process kxwriter
program $cheats/kxwriter"; }
quick_tracer() {
  local id=$1 pid=$2
  "$cheats/kxquicktrace" "$pid" > "$work/$id-tracer.log" 2>&1 && touch "$work/$id.ready"
}
play_quick_tracer() { after=(quick_tracer quick_tracer); }
play_unsetenv_preload() { env=("LD_PRELOAD=$cheats/kxpreload.so"); }
play_mangohud() { wrapper=(mangohud); }
# AddressSanitizer's start-up looks up functions through dlsym before
# MangoHud's dlsym hook has found the real one, and the hook crashes: a
# host built with it cannot play this row (the ioquake3 game test plays it
# in the real game).
play_mangohud_dlsym() {
  wrapper=(mangohud --dlsym)
  if ldd "$host" | grep -q 'libasan'; then skip="the host is built with AddressSanitizer, which MangoHud's dlsym hook crashes"; fi
}
# gamemode's library asks the session bus for the daemon (and aborts the
# game without a bus): a bus of the session's own, where no daemon answers
play_gamemode() { wrapper=(dbus-run-session -- /usr/games/gamemoderun); }
play_perf() { wrapper=(perf stat -e task-clock -o "$work/perf.txt" --); }
play_jit() { args=(--load-library "$honest/kxjit.so"); }
play_vulkan_layer() { args=(--load-library "$honest/libVkLayer_kx_standin.so"); }

# play ID: one row's session; the server's log is $work/ID.log.
play() {
  local id=$1 wrapper=() env=() args=() after=() skip= records=
  "play_$id"
  if [ -n "$skip" ]; then
    printf '%s\n' "$skip" > "$work/$id.skipped"
    return 0
  fi
  local wait_step=
  [ ${#after[@]} -gt 0 ] && wait_step="await-file $work/$id.ready"
  { cat "$work/signatures.txt"; [ -n "$records" ] && printf '%s\n' "$records"; } > "$work/$id.signatures"
  start_server "$id" "handshake
signatures $work/$id.signatures
$wait_step
scan modules
scan memory
scan tracer
scan preload
scan wxmemory
scan code-diff
scan interposed nanosleep clock_gettime dlsym
scan module-list 0
scan processes" || return 1
  local port_var=${id}_port pid_var=${id}_pid
  (
    cd "$work" || exit 1
    exec env ${env[@]+"${env[@]}"} ${wrapper[@]+"${wrapper[@]}"} "$host" --module "$module" --home "$home/$id" \
      --game-folder "$game" --connect "127.0.0.1:${!port_var}" --frames 1000000 ${args[@]+"${args[@]}"}
  ) < /dev/null > "$work/$id-host.log" 2>&1 &
  local host_process=$!
  if [ ${#after[@]} -gt 0 ]; then
    # the host itself, below a wrapper that forks (none of the plays with a
    # second process has one)
    for _ in $(seq 1 100); do grep -q 'connect' "$work/$id-host.log" 2>/dev/null && break; sleep 0.1; done
    "${after[@]}" "$host_process"
  fi
  wait "${!pid_var}"
  local status=$?
  pkill -TERM -P "$host_process" 2>/dev/null
  kill "$host_process" 2>/dev/null
  wait "$host_process" 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  return "$status"
}

# judge ID EXPECTATIONS: each ";"-separated expectation against the log:
#   finding SELECTOR KIND   a finding of KIND from that scan
#   no-finding              no finding at all, of any kind
#   result SELECTOR REGEX   that scan's result text matches REGEX (extended;
#                           a line break of the result reads \x0A)
judge() {
  local id=$1 wants=$2 want log=$work/$1.log
  IFS=';' read -ra wants <<< "$wants"
  for want in "${wants[@]}"; do
    want=$(sed 's/^ *//; s/ *$//' <<< "$want")
    read -r what selector rest <<< "$want"
    case $what in
      finding) check "$id: $want" grep -q "^\[server\] finding $selector $rest " "$log" ;;
      no-finding) check "$id: no finding" bash -c "! grep -q '^\[server\] finding ' '$log'" ;;
      result)
        check "$id: $want" bash -c "sed -n 's/^\[server\] result $selector //p' '$log' | grep -Eq -- \"\$1\"" _ "$rest" ;;
      *) check "$id: '$want' is an expectation this script reads" false ;;
    esac
  done
}

mkdir -p "$home"
running=0
ids=()
while IFS=$'\t' read -r id wants; do
  if [ ${#only[@]} -gt 0 ] && [[ ! " ${only[*]} " == *" $id "* ]]; then continue; fi
  if ! declare -F "play_$id" > /dev/null; then
    check "row $id has a play" false
    continue
  fi
  ids+=("$id")
  mkdir -p "$home/$id"
  cp "$home/kxcl.cfg" "$home/$id/"
  ( play "$id"; echo "$?" > "$work/$id.status" ) &
  running=$((running + 1))
  if [ "$running" -ge 4 ]; then wait -n; running=$((running - 1)); fi
done <<< "$table"
wait
for play_function in $(declare -F | awk '$3 ~ /^play_/ { sub(/^play_/, "", $3); print $3 }'); do
  [ "$play_function" = "" ] && continue
  grep -q "^$play_function	" <<< "$table" || check "play $play_function has a row in the table" false
done

while IFS=$'\t' read -r id wants; do
  [[ " ${ids[*]} " == *" $id "* ]] || continue
  if [ -e "$work/$id.skipped" ]; then
    echo "skip  $id: $(cat "$work/$id.skipped")"
    continue
  fi
  check "$id: the server's script ran through" test "$(cat "$work/$id.status" 2>/dev/null)" = 0
  judge "$id" "$wants"
done <<< "$table"

# The server's own way, as a game server runs: the signatures from its
# file (--signatures), nothing asked, the module's schedule alone finds the
# renamed hook, and --kick-on-finding kicks for a reason naming the report.
# (KX_REDTEAM_ROWS names it server_kick.)
if [ ${#only[@]} -eq 0 ] || [[ " ${only[*]} " == *" server_kick "* ]]; then
  fresh_copy "$cheats/kxhook.so" "$game/libgl_kicked.so"
  start_server kick "handshake
expect-finding pattern" --signatures "$work/signatures.txt" --kick-on-finding
  mkdir -p "$home/kick" && cp "$home/kxcl.cfg" "$home/kick/"
  (cd "$work" && exec env "LD_PRELOAD=$game/libgl_kicked.so" "$host" --module "$module" --home "$home/kick" \
    --game-folder "$game" --connect "127.0.0.1:$kick_port" --frames 1000000) < /dev/null > "$work/kick-host.log" 2>&1 &
  kick_host=$!
  wait "$kick_pid"
  check "the schedule alone tells the finding to a server that sent its signatures file" test $? = 0
  check "the server kicks for the report, naming nothing of the signature" \
    grep -Eq '^\[server\] kicking 127\.0\.0\.1:[0-9]+: found known cheat code \(memory scan\) \(Kestrix\)$' "$work/kick.log"
  for _ in $(seq 1 50); do grep -q 'server closed the connection' "$work/kick-host.log" && break; sleep 0.1; done
  check "and the host hears it" grep -q 'server closed the connection' "$work/kick-host.log"
  kill "$kick_host" 2>/dev/null
  wait "$kick_host" 2>/dev/null
fi

if [ "$failed" != 0 ]; then
  for log in "$work"/*.log; do echo "==== $log"; cat "$log"; done
fi
exit "$failed"
