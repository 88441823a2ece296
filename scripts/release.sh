#!/usr/bin/env bash
# Builds a release from a clean tree (run as root on Debian 12, with the
# packages of scripts/install_deps.sh ... with-windows):
#
#   scripts/release.sh [OUT_DIR]        (default build/dist)
#
# Into OUT_DIR, named with the project's version (VERSION, from the build):
#   kestrix-VERSION-linux-x86_64.tar.gz   the Linux module, built inside
#       Debian 11 (glibc 2.31 and later), stripped, its debug information
#       in debug/ (found by build id or by the debug link), the headers,
#       the reference host, servers and package maker, the test agents, the
#       integrators' README and the licence
#   kestrix-VERSION-windows.zip           the same for Windows: the i686
#       kxcl.dll, stripped, with its debug file; kxhost.exe, kxpack.exe and
#       the test agents (the servers run on Linux); and in x86_64/ the
#       64-bit kxcl.dll with its debug file, kxhost.exe and the test agents
#   kxserver_, kxmaster_, kxpack_, kestrix-dev_VERSION-1_amd64.deb
#   SHA256SUMS                           of all of the above
#
# Every build starts from nothing; the Debian 11 root is reused. Set
# KX_UPDATE_PUBLIC_KEY to the vendor's update key (64 hex digits) to build
# it into both modules; KX_RELEASE_ALLOW_DIRTY=1 builds a tree with
# uncommitted changes. KX_JOBS caps the parallel jobs (the machine's cores by
# default); KX_RELEASE_PART=windows builds only the Windows archive (a check
# of the Windows part without the Debian 11 root).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
out=${1:-$here/build/dist}
die() { echo "release: $*" >&2; exit 1; }
mkdir -p "$out"
out=$(cd "$out" && pwd)
jobs=${KX_JOBS:-$(nproc)}
part=${KX_RELEASE_PART:-all}
case "$part" in all|windows) ;; *) die "KX_RELEASE_PART is all or windows, not $part" ;; esac
rm -f "$out"/kestrix-*.tar.gz "$out"/kestrix-*.zip "$out"/*.deb "$out/SHA256SUMS"

# What ships is what is committed.
if [ -n "$(git status --porcelain 2>/dev/null)" ] && [ "${KX_RELEASE_ALLOW_DIRTY:-0}" != 1 ]; then
  die "the tree has uncommitted changes (KX_RELEASE_ALLOW_DIRTY=1 builds it anyway)"
fi
[ -f LICENSE ] || die "LICENSE is missing from the tree"
commit=$(git rev-parse --short=12 HEAD 2>/dev/null || echo unknown)
# Archives hold the commit's time, so that the same tree gives the same bytes.
epoch=$(git log -1 --format=%ct 2>/dev/null || date +%s)
# objcopy stamps the PE files it writes with this time instead of its own.
export SOURCE_DATE_EPOCH=$epoch
key=${KX_UPDATE_PUBLIC_KEY:-}
[ -n "$key" ] || echo "release: KX_UPDATE_PUBLIC_KEY is not set: the modules accept only a key set with kx_UpdateKey" >&2

# ---- Linux: inside Debian 11 ---------------------------------------------
version=
if [ "$part" = all ]; then
  linux=$(KX_UPDATE_PUBLIC_KEY=$key scripts/shipping_linux.sh --fresh --packages)
  version=$(sed -n 's/^KX_VERSION:INTERNAL=//p' "$linux/CMakeCache.txt")
  [ -n "$version" ] || die "no version in $linux/CMakeCache.txt"
  scripts/check_exports.sh "$linux/kxcl.so"
  scripts/check_glibc_floor.sh "$linux/kxcl.so" 2.31
fi

# ---- Windows: the i686 and x86_64 DLLs with debug information, stripped
# here -----------------------------------------------------------------------
# build_windows PRESET DIR TRIPLE: the module, the host, the package maker and
# the test agents of PRESET's target in DIR, with the same version as the
# Linux build, and the module's export and import tables checked.
build_windows() {
  local preset=$1 dir=$2 triple=$3 built_version
  rm -rf "$dir"
  # The linker stamps every PE file with the time it ran unless told not to
  # (the stripped copies get the commit's time): the same commit gives the
  # same files.
  cmake --preset "$preset" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g -DNDEBUG" \
    -DCMAKE_EXE_LINKER_FLAGS=-Wl,--no-insert-timestamp -DCMAKE_SHARED_LINKER_FLAGS=-Wl,--no-insert-timestamp \
    -DKX_TESTS=OFF "-DKX_UPDATE_PUBLIC_KEY=$key" > /dev/null
  cmake --build "$dir" -j "$jobs" --target kxcl kxhost kxpack kxagent_old kxagent_new
  built_version=$(sed -n 's/^KX_VERSION:INTERNAL=//p' "$dir/CMakeCache.txt")
  [ -n "$version" ] || version=$built_version
  [ "$built_version" = "$version" ] || die "the $preset build says version $built_version, the Linux one $version"
  scripts/check_dll_tables.sh "$dir/kxcl.dll" "$triple-objdump"
}
windows=$here/build/release-win32
windows64=$here/build/release-win64
build_windows win32 "$windows" i686-w64-mingw32
build_windows win64 "$windows64" x86_64-w64-mingw32

# ---- the archives ----------------------------------------------------------
stage=$(mktemp -d /tmp/kxrelease.XXXXXX)
trap 'rm -rf "$stage"' EXIT

# ship OBJCOPY BINARY DESTINATION [debug]: a stripped copy; with "debug",
# its debug information goes to DESTINATION_DIR/debug/NAME.debug, which the
# stripped file names in its debug link, and under debug/.build-id/ by the
# build id.
ship() {
  local objcopy=$1 binary=$2 dest=$3 with_debug=${4:-}
  mkdir -p "$(dirname "$dest")"
  if [ "$with_debug" = debug ]; then
    local name debug
    name=$(basename "$dest")
    debug=$package/debug/$name.debug
    mkdir -p "$package/debug"
    "$objcopy" --only-keep-debug "$binary" "$debug"
    (cd "$package/debug" && "$objcopy" --strip-all --add-gnu-debuglink="$name.debug" "$binary" "$dest")
    local id
    id=$(readelf -n "$binary" 2>/dev/null | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p' || true)
    if [ -n "$id" ]; then
      mkdir -p "$package/debug/.build-id/${id:0:2}"
      ln -s "../../$name.debug" "$package/debug/.build-id/${id:0:2}/${id:2}.debug"
    fi
  else
    "$objcopy" --strip-all "$binary" "$dest"
  fi
}

common_files() {
  mkdir -p "$package/include/kestrix"
  cp include/kestrix/*.h "$package/include/kestrix/"
  cp LICENSE "$package/LICENSE"
  sed "s/@VERSION@/$version/g" packaging/README.integrators.md > "$package/README.md"
  printf 'version %s\ncommit %s\n' "$version" "$commit" > "$package/BUILDINFO"
}

if [ "$part" = all ]; then
name=kestrix-$version-linux-x86_64
package=$stage/$name
mkdir -p "$package"
common_files
printf 'glibc 2.31 or later, x86_64 (built in Debian 11)\n' >> "$package/BUILDINFO"
ship objcopy "$linux/kxcl.so" "$package/lib/kxcl.so" debug
for tool in kxhost kxserver kxmaster kxpack; do
  ship objcopy "$linux/tools/$tool/$tool" "$package/tools/$tool"
done
for agent in kxagent_old kxagent_new; do
  ship objcopy "$linux/testing/agent/$agent.so" "$package/agent/$agent.so"
done
find "$package" -exec touch -h -d "@$epoch" {} +
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" -C "$stage" -cf - "$name" |
  gzip -n -9 > "$out/$name.tar.gz"
fi

# One archive for Windows: the i686 files where they always were, the x86_64
# ones in a folder of their own (a 64-bit game loads only a 64-bit DLL, and
# that DLL only 64-bit agents).
name=kestrix-$version-windows
top=$stage/$name
package=$top
mkdir -p "$package"
common_files
printf 'Windows 7 or later: i686 (32-bit) in bin/, tools/, agent/; x86_64 (64-bit) in x86_64/; imports system DLLs only\n' \
  >> "$package/BUILDINFO"
ship i686-w64-mingw32-objcopy "$windows/kxcl.dll" "$package/bin/kxcl.dll" debug
for tool in kxhost kxpack; do
  ship i686-w64-mingw32-objcopy "$windows/tools/$tool/$tool.exe" "$package/tools/$tool.exe"
done
for agent in kxagent_old kxagent_new; do
  ship i686-w64-mingw32-objcopy "$windows/testing/agent/$agent.dll" "$package/agent/$agent.dll"
done
package=$top/x86_64
ship x86_64-w64-mingw32-objcopy "$windows64/kxcl.dll" "$package/bin/kxcl.dll" debug
ship x86_64-w64-mingw32-objcopy "$windows64/tools/kxhost/kxhost.exe" "$package/tools/kxhost.exe"
for agent in kxagent_old kxagent_new; do
  ship x86_64-w64-mingw32-objcopy "$windows64/testing/agent/$agent.dll" "$package/agent/$agent.dll"
done
package=$top
# Windows tools know no symbolic links: the debug files by their names only.
rm -rf "$package/debug/.build-id" "$package/x86_64/debug/.build-id"
find "$package" -exec touch -h -d "@$epoch" {} +
rm -f "$out/$name.zip"
(cd "$stage" && find "$name" | LC_ALL=C sort | zip -X -q -9 "$out/$name.zip" -@)

shipped=("$name.zip")
if [ "$part" = all ]; then
  cp "$linux"/packages/*.deb "$out/"
  shipped=("kestrix-$version-linux-x86_64.tar.gz" "$name.zip")
  for deb in "$out"/*.deb; do shipped+=("$(basename "$deb")"); done
fi
(cd "$out" && rm -f SHA256SUMS && sha256sum -- "${shipped[@]}" > SHA256SUMS.tmp && mv SHA256SUMS.tmp SHA256SUMS)
echo "Release $version ($commit, $part) in $out:"
(cd "$out" && ls -l -- "${shipped[@]}" SHA256SUMS | awk '{printf "  %10d  %s\n", $5, $9}')
