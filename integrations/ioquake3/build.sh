#!/usr/bin/env bash
# Kestrix integration for ioquake3 (GPLv2 or later, see COPYING.txt).
# Builds the patched client and dedicated server against an install of this
# project, with Debian's packages only:
#
#   integrations/ioquake3/build.sh SOURCE
#
# SOURCE is the engine's source at commit 70d07d9: its tarball
# (ioquake3-70d07d9.tar.xz) or an unpacked tree. The result is in
# $KX_IOQ3_OUT/engine (default build/ioquake3/engine of this project):
# ioquake3.x86_64 with its renderers and kxcl.so beside it, and ioq3ded.x86_64.
#
# KX_PREFIX names an existing install of this project (cmake --install);
# without it the project is built (RelWithDebInfo, no tests) and installed
# into $KX_IOQ3_OUT/kestrix. The engine tree is kept and built again only
# where something changed; a new source or patch starts it over.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../common.sh"
root=$kx_root
source_arg=${1:?usage: build.sh SOURCE (the ioquake3 tarball or an unpacked tree)}
out=${KX_IOQ3_OUT:-$root/build/ioquake3}
mkdir -p "$out"
out=$(cd "$out" && pwd)
jobs=${KX_JOBS:-2}
say() { echo "[build] $*"; }

# Builds run without network where the kernel lets us: nothing is fetched.
offline=()
if unshare -n true 2>/dev/null; then offline=(unshare -n); fi

# ---- this project, installed ---------------------------------------------
[ -n "${KX_PREFIX:-}" ] || say "the project: $out/kestrix-build -> $out/kestrix"
prefix=$(kx_build_project "$out") || { echo "build.sh: the project did not build" >&2; exit 1; }
[ -f "$prefix/include/kestrix/host.h" ] && [ -f "$prefix/lib/cmake/Kestrix/KestrixConfig.cmake" ] || {
  echo "build.sh: $prefix is not an install of this project (cmake --install)" >&2; exit 1; }
module=$(ls "$prefix"/lib*/kxcl.so 2>/dev/null | head -n 1)
[ -n "$module" ] || { echo "build.sh: no kxcl.so in $prefix" >&2; exit 1; }
sdk_pkgconfig=$(dirname "$(ls "$prefix"/lib*/pkgconfig/kestrix-server.pc 2>/dev/null | head -n 1)")
[ -f "$sdk_pkgconfig/kestrix-server.pc" ] || { echo "build.sh: no kestrix-server.pc (the server SDK) in $prefix" >&2; exit 1; }

# ---- the engine tree: source, patch, new files -----------------------------
. "$here/tree.sh"
tree=$out/src
kx_engine_tree "$source_arg" "$tree" || exit 1

# ---- the engine: client, renderers, the dedicated server with the SDK -----
# The client finds the module's header, the server the server SDK's C
# library with pkg-config, as they find their other libraries; the rpath lets
# the server run from this private prefix. USE_KESTRIX=0 builds the stock
# engine from the same tree.
export PKG_CONFIG_PATH=$sdk_pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}
sdk_libdir=$(cd "$(pkg-config --variable=libdir kestrix-server)" && pwd)
say "the engine (make -j$jobs), the server with the SDK from $sdk_libdir"
engine_build=$tree/build/release-linux-x86_64
(cd "$tree" && nice -n 10 "${offline[@]}" make -j"$jobs" release ARCH=x86_64 USE_INTERNAL_LIBS=0 \
  BUILD_GAME_SO=0 BUILD_GAME_QVM=0 USE_KESTRIX=1 USE_KESTRIX_SERVER=1 \
  LDFLAGS="-Wl,-rpath,$sdk_libdir" > "$out/make.log" 2>&1) ||
  { tail -n 40 "$out/make.log"; echo "build.sh: the engine did not build (see $out/make.log)" >&2; exit 1; }

# ---- what a player and a server operator run --------------------------------
engine=$out/engine
mkdir -p "$engine"
install -m 0755 "$engine_build/ioquake3.x86_64" "$engine_build/renderer_opengl1_x86_64.so" \
  "$engine_build/renderer_opengl2_x86_64.so" "$engine_build/ioq3ded.x86_64" "$engine/"
# The client loads the module from its own folder by default.
install -m 0755 "$module" "$engine/kxcl.so"
echo "$prefix" > "$engine/kestrix-prefix"
say "done: $engine"
