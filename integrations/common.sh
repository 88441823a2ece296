# Shell parts shared by the game integrations (source it from an
# integration's lib.sh). Licensed MIT as the project; an integration's own
# scripts carry their engine's licence.
#
# kx_root is the project. Each session's processes are in kx_pids.

# A game that quit has closed its console FIFO: a line written to it then
# must fail quietly, not end the script.
trap '' PIPE

kx_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
kx_pids=()

# kx_build_project OUT: this project built (RelWithDebInfo, no tests: a game
# loads the plain module) in OUT/kestrix-build and installed into
# OUT/kestrix, unless KX_PREFIX names an install; prints the prefix.
kx_build_project() {
  local out=$1 jobs=${KX_JOBS:-2}
  if [ -n "${KX_PREFIX:-}" ]; then
    (cd "$KX_PREFIX" && pwd)
    return
  fi
  local launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$kx_root" -B "$out/kestrix-build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKX_TESTS=OFF -DKX_BENCH=OFF -DCMAKE_INSTALL_PREFIX="$out/kestrix" "${launcher[@]}" >/dev/null &&
    nice -n 10 cmake --build "$out/kestrix-build" -j "$jobs" >/dev/null &&
    cmake --install "$out/kestrix-build" >/dev/null || return 1
  echo "$out/kestrix"
}

# kx_prepare_agents DIR PACKAGES CLIENT_KX [W AGENTS]: a new session folder DIR with a
# key pair made for it (DIR/update.pub, DIR/update.key), the signed agent 132
# in the server's PACKAGES folder and, in the client's CLIENT_KX folder, the
# signed agent 131 and a module setting that trusts the key. The package
# maker and test agents come from $kx_out/kestrix-build; with W the agents
# are the Windows ones in the folder AGENTS (kxagent_old.dll,
# kxagent_new.dll), packed for platform W.
kx_prepare_agents() {
  local dir=$1 packages=$2 client=$3 platform=${4:-L} build=$kx_out/kestrix-build
  local kxpack=$build/tools/kxpack/kxpack agents=$build/testing/agent ext=so
  if [ "$platform" = W ]; then agents=$5 ext=dll; fi
  if [ ! -x "$kxpack" ] || [ ! -e "$agents/kxagent_new.$ext" ]; then
    echo "no package maker and test agents in $build and $agents: build.sh (build_windows.sh) makes them" >&2
    return 1
  fi
  rm -rf "$dir" "$client"
  mkdir -p "$packages" "$client"
  chmod 700 "$client"
  "$kxpack" keygen "$dir/update.pub" "$dir/update.key" >/dev/null
  "$kxpack" pack --kind agent --version 132 --platform "$platform" --key "$dir/update.key" \
    "$agents/kxagent_new.$ext" "$packages" >/dev/null
  cp "$agents/kxagent_old.$ext" "$client/kxag.$ext"
  "$kxpack" sign --kind agent --version 131 --platform "$platform" --key "$dir/update.key" \
    "$client/kxag.$ext" "$client/kxag.sig" >/dev/null
  # LAN mode: no master servers on a private network; updates need only
  # their signature then.
  printf 'kx_UpdateKey %s\r\nKX_LAN 1\r\n' "$(cat "$dir/update.pub")" > "$client/kxcl.cfg"
}

# kx_wait FILE EXTENDED-REGEX SECONDS: waits for a line; 1 when it did not come.
kx_wait() {
  local file=$1 pattern=$2 seconds=$3 i
  for ((i = 0; i < seconds * 10; i++)); do
    grep -Eq -- "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# kx_count FILE EXTENDED-REGEX: how many lines match.
kx_count() { grep -Ec -- "$2" "$1" 2>/dev/null || true; }

# kx_stop_pids: ends the session's processes (those in kx_pids), gently first.
kx_stop_pids() {
  local p
  for p in "${kx_pids[@]}"; do
    for _ in $(seq 1 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$p" 2>/dev/null
    wait "$p" 2>/dev/null
  done
  kx_pids=()
}

# kx_loopback_only FLAG SCRIPT [ARGS...]: runs the rest of the calling
# script in a network namespace that has only loopback (the project's
# scripts/loopback_only.sh, which counts any packet for another address and
# fails the run when there was one), when the system allows it. FLAG names
# the variable that marks the inner run.
kx_loopback_only() {
  local flag=$1
  shift
  if [ -z "${!flag:-}" ] && [ "${KX_NO_NETNS:-0}" != 1 ] && command -v ip >/dev/null &&
     { unshare -n true || unshare -rn true; } 2>/dev/null; then
    export "$flag=1" KX_LOOPBACK_WHAT="${KX_LOOPBACK_WHAT:-$(basename "$1")}"
    exec "$kx_root/scripts/loopback_only.sh" bash "$@"
  fi
}
