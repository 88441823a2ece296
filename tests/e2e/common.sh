# Shared by the end-to-end scripts: real processes of the built tools on
# loopback, in a fresh folder. Source it with BUILD_DIR as $1.
set -uo pipefail
build=$(cd "${1:?BUILD_DIR}" && pwd)
work=$(mktemp -d /tmp/kxe2e.XXXXXX)
tools=$build/tools
home=$work/home
mkdir -p "$home"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; }
trap cleanup EXIT
failed=0
check() {  # check "what" command...
  local what=$1; shift
  if "$@" >/dev/null 2>&1; then echo "ok    $what"; else echo "FAIL  $what"; failed=1; fi
}

# start_server NAME SCRIPT_TEXT: a kxserver on a free port playing the
# script; sets NAME_port and NAME_pid, logs to $work/NAME.log.
start_server() {
  local name=$1 script=$2 port pid
  printf '%s\n' "$script" > "$work/$name.script"
  for _ in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 30000))
    "$tools/kxserver/kxserver" --port "$port" --script "$work/$name.script" > "$work/$name.log" 2>&1 &
    pid=$!
    sleep 0.3
    kill -0 "$pid" 2>/dev/null && break
  done
  pids+=("$pid")
  printf -v "${name}_port" '%s' "$port"
  printf -v "${name}_pid" '%s' "$pid"
}

# start_host PORT: the reference host with the module, connected to a
# server on PORT; lines written to fd 3 reach its console.
start_host() {
  mkfifo "$work/console"
  "$tools/kxhost/kxhost" --module "$build/kxcl.so" --home "$home" --connect "127.0.0.1:$1" \
    < "$work/console" > "$work/host.log" 2>&1 &
  host_pid=$!
  pids+=("$host_pid")
  exec 3> "$work/console"
}

# Ends the host and reports; the exit status says whether every check passed.
finish() {
  check "the host was still running" kill -0 "$host_pid"
  echo "quit" >&3
  exec 3>&-
  for _ in $(seq 1 50); do kill -0 "$host_pid" 2>/dev/null || break; sleep 0.1; done
  if [ "$failed" != 0 ]; then
    for log in "$work"/*.log; do echo "==== $log"; cat "$log"; done
  fi
  exit "$failed"
}
