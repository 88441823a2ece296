#!/usr/bin/env bash
# Kestrix integration for Teeworlds (zlib licence, see license.txt).
# Builds the patched client and server with bam, as Debian does, against an
# install of this project:
#
#   integrations/teeworlds/build.sh [SOURCE]
#
# SOURCE is Debian's unpacked teeworlds 0.7.5-2 (default: what fetch.sh
# fetches). The result is in $KX_TW_OUT/engine (default
# build/teeworlds/engine): teeworlds with kxcl.so beside it, teeworlds_srv,
# and the game's data. The engine tree is built again only where something
# changed; a new source or patch starts it over. KX_PREFIX names an existing
# install of this project; without it the project is built and installed
# into $KX_TW_OUT/kestrix.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../common.sh"
out=${KX_TW_OUT:-$kx_root/build/teeworlds}
mkdir -p "$out"
out=$(cd "$out" && pwd)
export KX_TW_OUT=$out
jobs=${KX_JOBS:-2}
[ "$jobs" -gt 3 ] && jobs=3
say() { echo "[build] $*"; }

source_dir=${1:-}
if [ -z "$source_dir" ]; then
  source_dir=$(bash "$here/fetch.sh") || exit $?
fi
[ -f "$source_dir/src/engine/client/client.cpp" ] && [ -f "$source_dir/bam.lua" ] ||
  { echo "build.sh: $source_dir is not the Teeworlds source" >&2; exit 1; }

say "the project -> $out/kestrix"
prefix=$(kx_build_project "$out") || { echo "build.sh: the project did not build" >&2; exit 1; }
module=$(ls "$prefix"/lib*/kxcl.so 2>/dev/null | head -n 1)
pcdir=$(dirname "$(ls "$prefix"/lib*/pkgconfig/kestrix-server.pc 2>/dev/null | head -n 1)")
[ -n "$module" ] && [ -f "$pcdir/kestrix-server.pc" ] ||
  { echo "build.sh: $prefix has no kxcl.so or kestrix-server.pc" >&2; exit 1; }

fingerprint() {
  {
    (cd "$source_dir" && find . -type f ! -path './build/*' ! -name '.kx-*' -print0 | LC_ALL=C sort -z | xargs -0 sha256sum)
    sha256sum < "$here/teeworlds-kestrix.patch"
    (cd "$here/engine" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum)
  } | sha256sum | cut -d' ' -f1
}
stamp=$(fingerprint)
tree=$out/src
if [ "$(cat "$tree/.kx-stamp" 2>/dev/null)" != "$stamp" ]; then
  say "copying and patching the engine into $tree"
  rm -rf "$tree"
  mkdir -p "$tree"
  (cd "$source_dir" && tar -c --exclude=./build --exclude=./.pc .) | tar -x -C "$tree"
  patch -d "$tree" -p1 --quiet --forward < "$here/teeworlds-kestrix.patch"
  cp -R "$here/engine/." "$tree/"
  echo "$stamp" > "$tree/.kx-stamp"
fi

say "the engine (bam -j $jobs conf=release server client content)"
export KESTRIX_CFLAGS="$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags kestrix-server)"
# the shared libkxserver, found through the install's folder
libdir=$(cd "$(PKG_CONFIG_PATH=$pcdir pkg-config --variable=libdir kestrix-server)" && pwd)
export KESTRIX_SERVER_LIBS="$(PKG_CONFIG_PATH=$pcdir pkg-config --libs kestrix-server) -Wl,-rpath,$libdir"
# Debian's flags, without the network
offline=()
if unshare -n true 2>/dev/null; then offline=(unshare -n); fi
(cd "$tree" && CFLAGS="$(dpkg-buildflags --get CFLAGS)" CPPFLAGS="$(dpkg-buildflags --get CPPFLAGS)" \
  LDFLAGS="$(dpkg-buildflags --get LDFLAGS) -Wl,--as-needed" nice -n 10 "${offline[@]}" \
  bam -a -j "$jobs" conf=release server client content > "$out/bam.log" 2>&1) ||
  { grep -E 'error|Error' "$out/bam.log" | head -n 30; echo "build.sh: the engine did not build (see $out/bam.log)" >&2; exit 1; }

engine=$out/engine
mkdir -p "$engine"
install -m 0755 "$tree/build/output/teeworlds" "$tree/build/output/teeworlds_srv" "$engine/"
rm -rf "$engine/data"
cp -R "$tree/build/output/data" "$engine/data"
# the maps and languages are not built: they come as they are
cp -R "$tree/data/." "$engine/data/"
# the client loads the module from its own folder by default
install -m 0755 "$module" "$engine/kxcl.so"
echo "$prefix" > "$engine/kestrix-prefix"
say "done: $engine"
