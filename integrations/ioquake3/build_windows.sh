#!/usr/bin/env bash
# Kestrix integration for ioquake3 (GPLv2 or later, see COPYING.txt).
# Cross-builds the patched client for 32-bit Windows (i686 mingw-w64) and
# packages it with what it runs with, the way a studio ships it:
#
#   integrations/ioquake3/build_windows.sh SOURCE
#   integrations/ioquake3/build_windows.sh --fetch
#
# SOURCE is the engine's source, as for build.sh, which runs first (the
# Linux server the Windows client plays against, the package maker, the
# engine tree with the patch). The result is $KX_IOQ3_OUT/windows (default
# build/ioquake3/windows):
#   ioquake3.x86.exe, renderer_opengl1_x86.dll, renderer_opengl2_x86.dll,
#   SDL2.dll, the shipping kxcl.dll (Release, as the win32 preset builds it),
#   baseoa/ with OpenArena's cgamex86.dll and uix86.dll and links to the
#   installed data, and agents/ with the Windows test agents 131 and 132.
#
# Debian ships no mingw build of SDL2, libjpeg or OpenArena's game code:
# they are built from Debian's source packages (libsdl2, libjpeg-turbo,
# openarena), downloaded once into $KX_OPENARENA_DIR/sources (--fetch does
# only that; integrations/ioquake3/install_deps.sh calls it while the
# network is there) and built once into $KX_IOQ3_OUT/windows-deps; zlib is
# Debian's libz-mingw-w64-dev. Nothing is fetched otherwise.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
say() { echo "[build_windows] $*"; }
jobs=${KX_JOBS:-2}
triplet=i686-w64-mingw32
sources=$kx_oa/sources
packages="libsdl2 libjpeg-turbo openarena"

# Debian's source package, unpacked once: prints its folder.
source_tree() {
  local dir
  dir=$(ls -d "$sources/$1"/*/ 2>/dev/null | head -n 1)
  [ -n "$dir" ] && echo "${dir%/}"
}
fetch() {
  local package
  for package in $packages; do
    [ -n "$(source_tree "$package")" ] && continue
    # Inside the loopback-only namespace a download is only a lookup that
    # must not leave: the sources are fetched before the network goes.
    if [ "${KX_LOOPBACK_ONLY:-0}" = 1 ]; then
      echo "build_windows.sh: the source package $package is not here and is not fetched without a network" \
        "(build_windows.sh --fetch first)" >&2
      return 1
    fi
    say "downloading Debian's source package $package into $sources/$package"
    rm -rf "$sources/$package.new"
    mkdir -p "$sources/$package.new"
    (cd "$sources/$package.new" && apt-get source -qq "$package" >/dev/null 2>&1) || {
      echo "build_windows.sh: cannot download the source package $package (a deb-src entry:" \
        "scripts/install_windows_deps.sh adds one)" >&2
      rm -rf "$sources/$package.new"
      return 1
    }
    rm -rf "$sources/$package"
    mv "$sources/$package.new" "$sources/$package"
  done
}
if [ "${1:-}" = --fetch ]; then
  fetch
  exit
fi
source_arg=${1:?usage: build_windows.sh SOURCE (the ioquake3 tarball or an unpacked tree) | --fetch}

command -v $triplet-gcc >/dev/null || {
  echo "build_windows.sh: no $triplet-gcc: run scripts/install_windows_deps.sh as root" >&2; exit 1; }
[ -e /usr/$triplet/lib/libz.a ] || {
  echo "build_windows.sh: no mingw zlib (libz-mingw-w64-dev): run scripts/install_windows_deps.sh as root" >&2; exit 1; }
for package in $packages; do
  [ -n "$(source_tree "$package")" ] || fetch || exit 1
done

# ---- the Linux side, the engine tree ----------------------------------------
bash "$here/build.sh" "$source_arg"
out=$kx_out
tree=$out/src
offline=()
if unshare -n true 2>/dev/null; then offline=(unshare -n); fi

# ---- the libraries, from source packages, built once per version -------------
deps=$out/windows-deps
mkdir -p "$deps"
toolchain=$kx_root/cmake/toolchains/$triplet.cmake
# built NAME: true when NAME was built from the source that is there now.
built() { [ "$(cat "$deps/.built-$1" 2>/dev/null)" = "$(basename "$(source_tree "$1")")" ]; }
mark_built() { basename "$(source_tree "$1")" > "$deps/.built-$1"; }

if ! built libsdl2; then
  say "SDL2 from $(source_tree libsdl2) (a DLL, as the game ships it)"
  rm -rf "$deps/sdl2-build"
  cmake -S "$(source_tree libsdl2)" -B "$deps/sdl2-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" -DSDL_SHARED=ON -DSDL_STATIC=OFF \
    -DSDL_TEST=OFF > "$deps/sdl2.log" 2>&1 &&
    nice -n 10 "${offline[@]}" cmake --build "$deps/sdl2-build" -j "$jobs" >> "$deps/sdl2.log" 2>&1 &&
    cmake --install "$deps/sdl2-build" >> "$deps/sdl2.log" 2>&1 ||
    { tail -n 30 "$deps/sdl2.log"; echo "build_windows.sh: SDL2 did not build (see $deps/sdl2.log)" >&2; exit 1; }
  mark_built libsdl2
fi
if ! built libjpeg-turbo; then
  say "libjpeg from $(source_tree libjpeg-turbo) (static, without SIMD: no nasm needed)"
  rm -rf "$deps/jpeg-build"
  cmake -S "$(source_tree libjpeg-turbo)" -B "$deps/jpeg-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps/jpeg-install" -DWITH_SIMD=OFF -DENABLE_SHARED=OFF > "$deps/jpeg.log" 2>&1 &&
    nice -n 10 "${offline[@]}" cmake --build "$deps/jpeg-build" -j "$jobs" --target jpeg-static >> "$deps/jpeg.log" 2>&1 ||
    { tail -n 30 "$deps/jpeg.log"; echo "build_windows.sh: libjpeg did not build (see $deps/jpeg.log)" >&2; exit 1; }
  # its install step wants targets that were not built: the library and headers by hand
  mkdir -p "$deps/include" "$deps/lib"
  cp "$deps/jpeg-build/libjpeg.a" "$deps/lib/"
  cp "$deps/jpeg-build/jconfig.h" "$(source_tree libjpeg-turbo)"/{jpeglib.h,jmorecfg.h,jerror.h} "$deps/include/"
  mark_built libjpeg-turbo
fi
# pkg-config would hand the host's folders to the cross-compiler: none at all
export PKG_CONFIG_LIBDIR=$deps/no-pkgconfig PKG_CONFIG_PATH=
mkdir -p "$PKG_CONFIG_LIBDIR"

# ---- OpenArena's game code for the client (cgame, ui) --------------------------
oa_src=$(source_tree openarena)
oa_build=$deps/openarena-build
if ! built openarena || [ ! -e "$oa_build/release-mingw32-x86/baseq3/uix86.dll" ]; then
  say "OpenArena's cgamex86.dll and uix86.dll from $oa_src"
  rm -rf "$oa_build"
  (cd "$oa_src" && nice -n 10 "${offline[@]}" make -j"$jobs" release PLATFORM=mingw32 ARCH=x86 BUILD_DIR="$oa_build" \
    CC=$triplet-gcc WINDRES=$triplet-windres USE_LOCAL_HEADERS=0 \
    BUILD_GAME_SO=1 BUILD_GAME_QVM=0 BUILD_MISSIONPACK=0 BUILD_CLIENT=0 BUILD_SERVER=0 USE_CURL=0 USE_OPENAL=0 USE_VOIP=0 USE_MUMBLE=0 \
    CURL_CFLAGS= OPENAL_CFLAGS= SDL_CFLAGS= > "$deps/openarena.log" 2>&1) ||
    { tail -n 30 "$deps/openarena.log"; echo "build_windows.sh: OpenArena's game code did not build (see $deps/openarena.log)" >&2; exit 1; }
  mark_built openarena
fi

# ---- the shipping module and the test agents, for i686 Windows ------------------
module_build=$out/kestrix-win32
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
say "the shipping kxcl.dll and the Windows test agents in $module_build"
{ cmake -S "$kx_root" -B "$module_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DKX_WERROR=ON \
    -DKX_TESTS=OFF -DKX_BENCH=OFF "${launcher[@]}" &&
  nice -n 10 cmake --build "$module_build" -j "$jobs" --target kxcl kxagent_old kxagent_new; } > "$out/kestrix-win32.log" 2>&1 ||
  { tail -n 30 "$out/kestrix-win32.log"; echo "build_windows.sh: kxcl.dll did not build (see $out/kestrix-win32.log)" >&2; exit 1; }

# ---- the engine: client and both renderers --------------------------------------
prefix=$(cat "$kx_engine/kestrix-prefix")
say "the client and its renderers for i686 Windows (make -j$jobs)"
engine_build=$tree/build/release-mingw32-x86
(cd "$tree" && nice -n 10 "${offline[@]}" make -j"$jobs" release PLATFORM=mingw32 ARCH=x86 USE_INTERNAL_LIBS=0 \
  USE_LOCAL_HEADERS=0 USE_CURL=0 USE_OPENAL=0 USE_CODEC_VORBIS=0 USE_CODEC_OPUS=0 USE_VOIP=0 USE_MUMBLE=0 \
  BUILD_SERVER=0 BUILD_GAME_SO=0 BUILD_GAME_QVM=0 USE_KESTRIX=1 KESTRIX_CFLAGS="-I$prefix/include" \
  SDL_CFLAGS="-I$deps/include/SDL2" SDL_LIBS="-L$deps/lib -lSDL2main -lSDL2" \
  JPEG_CFLAGS="-I$deps/include" JPEG_LIBS="$deps/lib/libjpeg.a" \
  ZLIB_CFLAGS= ZLIB_LIBS="/usr/$triplet/lib/libz.a" > "$out/make-windows.log" 2>&1) ||
  { tail -n 40 "$out/make-windows.log"; echo "build_windows.sh: the Windows client did not build (see $out/make-windows.log)" >&2; exit 1; }

# ---- the folder a player installs ----------------------------------------------
pkg=$out/windows
rm -rf "$pkg"
mkdir -p "$pkg/baseoa" "$pkg/agents"
install -m 0755 "$engine_build/ioquake3.x86.exe" "$engine_build/renderer_opengl1_x86.dll" \
  "$engine_build/renderer_opengl2_x86.dll" "$deps/bin/SDL2.dll" "$module_build/kxcl.dll" "$pkg/"
install -m 0755 "$oa_build/release-mingw32-x86/baseq3/cgamex86.dll" "$oa_build/release-mingw32-x86/baseq3/uix86.dll" "$pkg/baseoa/"
for pak in /usr/share/games/openarena/baseoa/*.pk3; do ln -s "$pak" "$pkg/baseoa/"; done
install -m 0755 "$module_build/testing/agent/kxagent_old.dll" "$module_build/testing/agent/kxagent_new.dll" "$pkg/agents/"
# Every program and library imports only system DLLs and SDL2.dll: what
# Windows has, and what is beside them.
for binary in "$pkg"/*.exe "$pkg"/*.dll "$pkg"/baseoa/*.dll; do
  extra=$($triplet-objdump -p "$binary" | sed -n 's/^\s*DLL Name: //p' | tr A-Z a-z |
    grep -Ev '^(kernel32|user32|gdi32|advapi32|shell32|ole32|winmm|ws2_32|msvcrt|imm32|setupapi|version|oleaut32|psapi|sdl2)\.dll$' || true)
  [ -z "$extra" ] || { echo "build_windows.sh: $(basename "$binary") needs DLLs that are not shipped: $extra" >&2; exit 1; }
done
say "done: $pkg"
