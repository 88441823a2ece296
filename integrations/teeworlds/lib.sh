# Kestrix integration for Teeworlds (zlib licence, see license.txt).
# Shared by play.sh and test/game_test.sh: the files of a session (server
# and client homes, the update key and package, the cvar rules) and its
# processes: the server takes console lines on its external console (econ,
# loopback only), the client from a FIFO (dbg_kx_input); each logs to a file.
#
# Source it; it sets kx_here (this folder), kx_root (the project), kx_out.
kx_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$kx_here/../common.sh"
kx_out=${KX_TW_OUT:-$kx_root/build/teeworlds}
kx_engine=$kx_out/engine
kx_econ_password=kx-session

# kx_ensure_built: fetches and builds what is missing; 77 when the source cannot be had.
kx_ensure_built() {
  local source status
  source=$(bash "$kx_here/fetch.sh") || return $?
  bash "$kx_here/build.sh" "$source" >&2 || return 1
}

# kx_prepare_session DIR: a server home (its save folder's "kestrix": the
# cvar rules, a scan signature, the package folder holding the signed
# agent 132); a client
# home whose module runs the signed agent 131 and trusts the session's key.
kx_prepare_session() {
  local dir=$1
  local server=$dir/server-home/.teeworlds client=$dir/client-home/.teeworlds
  kx_prepare_agents "$dir" "$server/kestrix/packages" "$client/kx" || return 1
  cat > "$server/kestrix/cvar_rules.txt" <<'RULES'
# name relation values: in/out LOW HIGH, include/exclude TEXT
inp_mousesens in 1 400
cl_predict in 1 1
RULES
  # a scan signature that every client matches: the library the game runs on
  printf '# one record a line: name FILE, md5 HEX, digest PATH, pattern HEX [module NAME]\nname libSDL2-2.0.so.0\n' \
    > "$server/kestrix/scan_signatures.txt"
}

# kx_start_server DIR PORT [LINES...]: teeworlds_srv on dm1, every line it
# prints in DIR/server.log; console lines with kx_server_cmd (econ).
kx_start_server() {
  local dir=$1 port=$2
  shift 2
  kx_econ_port=$((port + 1))
  (cd "$dir" && HOME=$dir/server-home exec "$kx_engine/teeworlds_srv" "sv_register 0" "bindaddr 127.0.0.1" \
    "sv_port $port" "sv_name Kestrix test" "sv_map dm1" "sv_kx_agent_version 132" "ec_bindaddr 127.0.0.1" \
    "ec_port $kx_econ_port" "ec_password $kx_econ_password" "ec_output_level 2" "$@") > "$dir/server.log" 2>&1 &
  kx_pids+=($!)
  kx_server_pid=$!
}

# kx_econ_connect DIR: opens the server's external console on fd 7 (its
# answers in DIR/econ.log).
kx_econ_connect() {
  local dir=$1 i
  for i in $(seq 1 50); do
    exec 7<>"/dev/tcp/127.0.0.1/$kx_econ_port" 2>/dev/null && break
    sleep 0.2
  done
  cat <&7 > "$dir/econ.log" &
  kx_pids+=($!)
  echo "$kx_econ_password" >&7
  kx_wait "$dir/econ.log" "access granted" 10
}

# kx_client_line DIR HOME PORT NAME [LINES...]: sets kx_client_argv.
kx_client_line() {
  local dir=$1 home=$2 port=$3 name=$4
  shift 4
  kx_client_argv=(env HOME="$home" LIBGL_ALWAYS_SOFTWARE=1 "$kx_engine/teeworlds" "gfx_fullscreen 0"
    "gfx_screen_width 1024" "gfx_screen_height 768" "gfx_vsync 0" "snd_enable 0" "cl_show_welcome 0"
    "cl_net_discovery 0" "cl_version_server 127.0.0.1" "player_name $name" "$@" "connect 127.0.0.1:$port")
}

# kx_start_client DIR PORT NAME [LINES...]: the player's client with the
# module; console lines with kx_client_cmd; its output in DIR/client.log.
kx_start_client() {
  local dir=$1 port=$2 name=$3
  shift 3
  rm -f "$dir/client.in"
  mkfifo "$dir/client.in"
  kx_client_line "$dir" "$dir/client-home" "$port" "$name" "dbg_kx_input $dir/client.in" "$@"
  (cd "$dir" && exec "${kx_client_argv[@]}") > "$dir/client.log" 2>&1 &
  kx_pids+=($!)
  kx_client_pid=$!
  exec 8> "$dir/client.in"
}

# kx_unfocus: no window holds the focus (test/x_unfocus.c, built once):
# screenshots then come from the game's finished frame through host_capture.
kx_unfocus() {
  local helper=$kx_out/x_unfocus
  if [ ! -x "$helper" ] || [ "$kx_here/test/x_unfocus.c" -nt "$helper" ]; then
    cc -O2 -o "$helper" "$kx_here/test/x_unfocus.c" -lX11 || return 1
  fi
  "$helper"
}

# kx_wait_new FILE EXTENDED-REGEX COUNT SECONDS: waits for more than COUNT matching lines.
kx_wait_new() {
  local i
  for ((i = 0; i < $4 * 10; i++)); do
    [ "$(kx_count "$1" "$2")" -gt "$3" ] && return 0
    sleep 0.1
  done
  return 1
}

kx_server_cmd() { echo "$*" >&7 2>/dev/null; }
kx_client_cmd() { echo "$*" >&8 2>/dev/null; }

kx_stop_all() {
  { kx_client_cmd quit; kx_server_cmd shutdown; } 2>/dev/null
  exec 7>&- 8>&- 2>/dev/null
  kx_stop_pids
}
