# Kestrix integration for ioquake3 (GPLv2 or later, see COPYING.txt).
# Shared by play.sh, figures.sh and test/game_test.sh: where the engine's
# source and OpenArena are, the files of a session (server and client
# homes, the update key and package, the cvar rules) and the processes of a
# session, each fed console lines through a FIFO and logging to a file.
#
# Source it; it sets kx_here (this folder) and kx_root (the project).

kx_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$kx_here/../common.sh"
kx_out=${KX_IOQ3_OUT:-$kx_root/build/ioquake3}
kx_oa=${KX_OPENARENA_DIR:-/opt/kx-openarena}
kx_engine=$kx_out/engine

# The engine's source: KX_IOQ3_SOURCE, else the fixture beside the project.
kx_find_source() {
  local fixture=$kx_root/../shared/fixtures/ioquake3/ioquake3-70d07d9.tar.xz
  if [ -n "${KX_IOQ3_SOURCE:-}" ]; then
    [ -e "$KX_IOQ3_SOURCE" ] && echo "$KX_IOQ3_SOURCE"
  elif [ -e "$fixture" ]; then
    echo "$fixture"
  fi
}

# OpenArena's data and native game libraries (integrations/ioquake3/install_deps.sh).
kx_check_openarena() {
  local missing=
  [ -e /usr/share/games/openarena/baseoa/pak0.pk3 ] || missing="the data (openarena-data)"
  [ -e "$kx_oa/root/usr/lib/openarena/baseoa/cgamex86_64.so" ] || missing="${missing:+$missing, }the game libraries in $kx_oa"
  if [ -n "$missing" ]; then
    echo "OpenArena is missing: $missing; run integrations/ioquake3/install_deps.sh as root" >&2
    return 1
  fi
}

# Builds what is missing (build.sh keeps what did not change).
kx_ensure_built() {
  local source=$1
  bash "$kx_here/build.sh" "$source"
}

# kx_prepare_session DIR: a server home with the cvar rules, a scan signature, the package
# folder holding the signed agent 132 and the screenshots folder; a client
# home whose module runs the signed agent 131 and trusts the key. The key
# pair is made for this session.
kx_prepare_session() {
  local dir=$1
  kx_prepare_agents "$dir" "$dir/server-home/kestrix/packages" "$dir/client-home/kx" || return 1
  kx_server_rules "$dir"
}

# kx_server_rules DIR: the server's cvar rules and a scan signature that
# every Linux client matches: the library the game runs on.
kx_server_rules() {
  local dir=$1
  cat > "$dir/server-home/kestrix/cvar_rules.txt" <<'EOF'
# name relation values: in/out LOW HIGH, include/exclude TEXT
com_maxfps in 30 125
r_picmip in 0 2
EOF
  printf '# one record a line: name FILE, md5 HEX, digest PATH, pattern HEX [module NAME]\nname libSDL2-2.0.so.0\n' \
    > "$dir/server-home/kestrix/scan_signatures.txt"
}

# kx_start_server DIR PORT [ARGS...]: ioq3ded on oa_dm1; console lines with
# kx_server_cmd, everything it prints in DIR/server.log.
kx_start_server() {
  local dir=$1 port=$2
  shift 2
  rm -f "$dir/server.in"
  mkfifo "$dir/server.in"
  "$kx_engine/ioq3ded.x86_64" +set fs_basepath "$kx_oa/root/usr/lib/openarena-server" \
    +set fs_homepath "$dir/server-home" +set com_basegame baseoa +set com_legacyprotocol 71 \
    +set com_protocol 71 +set dedicated 1 +set net_enabled 1 +set net_ip 127.0.0.1 +set net_port "$port" \
    +set sv_master1 "" +set sv_master2 "" +set sv_master3 "" +set sv_pure 0 +set vm_game 0 \
    +set bot_enable 1 +set logfile 2 +set sv_hostname "Kestrix test" +set sv_kxAgentVersion 132 "$@" +map oa_dm1 \
    < "$dir/server.in" > "$dir/server.log" 2>&1 &
  kx_pids+=($!)
  kx_server_pid=$!
  exec 7> "$dir/server.in"
}

# kx_client_line DIR HOME PORT NAME [ARGS...]: sets kx_client_argv to the
# client's command line, with HOME as its fs_homepath, connecting to PORT.
kx_client_line() {
  local dir=$1 home=$2 port=$3 name=$4
  shift 4
  kx_client_argv=("$kx_engine/ioquake3.x86_64" +set fs_basepath "$kx_oa/root/usr/lib/openarena"
    +set fs_homepath "$home" "${kx_client_settings[@]}" +set name "$name" "$@" +connect "127.0.0.1:$port")
}
# What every client of a session is set to, on Linux and Windows alike.
kx_client_settings=(+set com_basegame baseoa +set com_legacyprotocol 71
    +set com_protocol 71 +set cl_motd 0 +set net_enabled 1 +set vm_cgame 0 +set vm_ui 0 +set sv_pure 0
    +set r_fullscreen 0 +set r_mode -1 +set r_customwidth 800 +set r_customheight 600 +set in_nograb 1
    +set s_initsound 0 +set com_introplayed 1 +set cl_renderer "${KX_IOQ3_RENDERER:-opengl1}" +set logfile 2
    +set cl_kxFrameStats 1)

# kx_start_client DIR PORT NAME [ARGS...]: the player's client with the
# module, connected to the server; console lines with kx_client_cmd,
# everything it prints in DIR/client.log.
kx_start_client() {
  local dir=$1 port=$2 name=$3
  shift 3
  rm -f "$dir/client.in"
  mkfifo "$dir/client.in"
  kx_client_line "$dir" "$dir/client-home" "$port" "$name" "$@"
  "${kx_client_argv[@]}" < "$dir/client.in" > "$dir/client.log" 2>&1 &
  kx_pids+=($!)
  kx_client_pid=$!
  exec 8> "$dir/client.in"
}

# kx_unfocus: no window holds the focus (x_unfocus.c, built once): the
# module finds the game not in front and screenshots come from the game's
# finished frame through host_capture, as when the player switched away.
kx_unfocus() {
  local helper=$kx_out/x_unfocus
  if [ ! -x "$helper" ] || [ "$kx_here/test/x_unfocus.c" -nt "$helper" ]; then
    cc -O2 -o "$helper" "$kx_here/test/x_unfocus.c" -lX11 || return 1
  fi
  "$helper"
}

kx_server_cmd() { echo "$*" >&7 2>/dev/null; }
kx_client_cmd() { echo "$*" >&8 2>/dev/null; }

kx_stop_all() {
  { kx_client_cmd quit; kx_server_cmd quit; } 2>/dev/null
  # the engine's signal handler shuts the game down and may hang doing it:
  # no SIGTERM, a SIGKILL after the grace time
  kx_stop_pids
}

# Runs the rest of the calling script in a network namespace of its own
# that has only loopback, when the system allows it (and KX_IOQ3_NO_NETNS
# is not 1): the project's scripts/loopback_only.sh, whose trap counts any
# packet for another address and fails the run when there was one, so the
# game's traffic cannot leave the machine and the ports cannot clash with
# anything. Otherwise the game uses a free loopback port.
kx_private_network() {
  [ "${KX_IOQ3_NO_NETNS:-0}" = 1 ] && return 0
  kx_loopback_only KX_IOQ3_NETNS "$@"
}

# ---- the Windows client under 32-bit Wine (build_windows.sh) ----------------
# One Wine prefix for the Windows sessions, made once; the game's home is
# the one Windows gives it, the prefix's AppData\Roaming\Quake3, with the
# module's home kx in it.
kx_win=$kx_out/windows
# kx_wine_use PREFIX: the Wine prefix of this script's sessions (the test's
# and play.sh's are apart, so that both may run at once).
kx_wine_use() {
  kx_wine_prefix=${KX_IOQ3_WINEPREFIX:-$1}
  kx_wine_home=$kx_wine_prefix/drive_c/users/$(id -un)/AppData/Roaming/Quake3
}
kx_wine_use "$kx_out/wine32"

# kx_wine_missing: prints why the Windows client cannot run here, if it cannot.
kx_wine_missing() {
  if ! "$kx_root/scripts/runs_32bit.sh"; then
    echo "this kernel does not run 32-bit programs (the Windows client runs under 32-bit Wine)"
  elif [ ! -x /usr/lib/wine/wine ]; then
    echo "no 32-bit Wine (wine32:i386; scripts/install_windows_deps.sh installs it)"
  elif [ ! -e /usr/lib/i386-linux-gnu/libGLX_mesa.so.0 ] || [ ! -e /usr/lib/i386-linux-gnu/dri/swrast_dri.so ]; then
    echo "no 32-bit Mesa for Wine's OpenGL (integrations/ioquake3/install_deps.sh installs it)"
  fi
}

kx_wine() {
  WINEPREFIX=$kx_wine_prefix WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml=" /usr/lib/wine/wine "$@"
}
# The prefix, made on first use (it needs a display).
kx_wine_boot() {
  [ -e "$kx_wine_prefix/system.reg" ] && [ -d "$kx_wine_prefix/drive_c/users/$(id -un)/AppData/Roaming" ] && return 0
  mkdir -p "$kx_wine_prefix"
  kx_wine wineboot -i > "$kx_out/wineboot.log" 2>&1 &&
    WINEPREFIX=$kx_wine_prefix /usr/lib/wine/wineserver -w
}
# Wine's name for a Unix path: drive Z: is the root.
kx_winpath() { local p=$1; echo "Z:${p//\//\\}"; }

# kx_prepare_session_windows DIR: the server's home as for a Linux session,
# its package folder holding the signed Windows agent 132 (wa000132.htm);
# the Windows client's home, new, with the signed Windows agent 131 (kxag.dll).
kx_prepare_session_windows() {
  local dir=$1
  rm -rf "$kx_wine_home"
  kx_prepare_agents "$dir" "$dir/server-home/kestrix/packages" "$kx_wine_home/kx" W "$kx_win/agents" || return 1
  kx_server_rules "$dir"
}

# kx_start_client_windows DIR PORT NAME [ARGS...]: the Windows client under
# Wine, connected to the server. Its console lines are in
# $kx_wine_home/baseoa/qconsole.log (it has no console on standard output
# and reads none from standard input: kx_type_windows types them); what
# Wine prints is in DIR/wine.log.
kx_start_client_windows() {
  local dir=$1 port=$2 name=$3
  shift 3
  kx_wine "$kx_win/ioquake3.x86.exe" +set fs_basepath "$(kx_winpath "$kx_win")" "${kx_client_settings[@]}" \
    +set name "$name" "$@" +connect "127.0.0.1:$port" < /dev/null > "$dir/wine.log" 2>&1 &
  kx_pids+=($!)
  kx_client_pid=$!
}
# The game's window, or nothing when it has none yet.
kx_window_windows() { xdotool search --onlyvisible --name '^ioq3|^ioquake3|^OpenArena' 2>/dev/null | head -n 1; }
# kx_type_windows LINE...: each line typed at the Windows client's console
# (shift+Escape opens and closes it), the keys going to its window through
# the X server as a player's would; the window takes the focus.
kx_type_windows() {
  local window line
  window=$(kx_window_windows)
  [ -n "$window" ] || return 1
  timeout 10 xdotool windowfocus --sync "$window" || return 1
  xdotool key shift+Escape
  for line in "$@"; do
    xdotool type --delay 30 "$line" && xdotool key Return || return 1
  done
  xdotool key shift+Escape
}
# Ends the Wine session: the client, then the prefix's Wine server.
kx_stop_wine() {
  kx_stop_all
  WINEPREFIX=$kx_wine_prefix /usr/lib/wine/wineserver -k 2>/dev/null
}
