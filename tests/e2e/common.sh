# Shared by the end-to-end scripts and scripts/session.sh: real processes
# of the built tools on loopback, in a fresh folder. Source it with
# BUILD_DIR as $1 and, optionally, the folder to work in as $2 (a new
# temporary folder when not given or empty), after own_network.sh.
set -uo pipefail
build=$(cd "${1:?BUILD_DIR}" && pwd)
work=${2:-$(mktemp -d /tmp/kxe2e.XXXXXX)}
mkdir -p "$work"
work=$(cd "$work" && pwd)
tools=$build/tools
home=$work/home
mkdir -p "$home"
# The module stays local: LAN mode, so it looks up no master server name
# and queries no master (a session that plays a master writes its own).
printf 'KX_LAN 1\r\n' > "$home/kxcl.cfg"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; }
trap cleanup EXIT
failed=0
# check "what" command...: one line, "ok" or "FAIL", behind check_indent.
check_indent=
check() {
  local what=$1; shift
  if "$@" >/dev/null 2>&1; then echo "${check_indent}ok    $what"; else echo "${check_indent}FAIL  $what"; failed=1; fi
}

# start_on_port NAME COMMAND...: COMMAND in the background on a free port,
# every argument {port} replaced by it, logging to $work/NAME.log; when a
# function prepare_NAME is defined it runs first with the port. A few ports
# are tried in case another program holds one. Sets NAME_port and NAME_pid;
# returns 1 when the program never kept running.
start_on_port() {
  local name=$1 port pid arg args
  shift
  for _ in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 30000))
    if declare -F "prepare_$name" >/dev/null; then "prepare_$name" "$port"; fi
    args=()
    for arg in "$@"; do args+=("${arg//\{port\}/$port}"); done
    "${args[@]}" > "$work/$name.log" 2>&1 &
    pid=$!
    sleep 0.3
    kill -0 "$pid" 2>/dev/null && break
  done
  pids+=("$pid")
  printf -v "${name}_port" '%s' "$port"
  printf -v "${name}_pid" '%s' "$pid"
  kill -0 "$pid" 2>/dev/null
}

# start_server NAME SCRIPT_TEXT [KXSERVER_OPTIONS...]: a kxserver on a free
# port playing the script; sets NAME_port and NAME_pid, logs to
# $work/NAME.log.
start_server() {
  local name=$1 script=$2
  shift 2
  printf '%s\n' "$script" > "$work/$name.script"
  start_on_port "$name" "$tools/kxserver/kxserver" --port {port} --script "$work/$name.script" "$@"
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
