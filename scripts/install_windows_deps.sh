#!/usr/bin/env bash
# Installs what the Windows builds and their Wine runs need on Debian 12 (run
# as root), and cross-builds what Debian does not ship for mingw-w64:
# GoogleTest from /usr/src/googletest, libsodium and (for the tests) libpng
# from Debian's own source packages, as static libraries under
# $KX_MINGW_DEPS/<triplet> (default /opt/kx-mingw). zlib comes from
# libz-mingw-w64-dev.
#
# The 32-bit Wine is installed only where this kernel runs 32-bit programs.
# Set KX_SKIP_INSTALL=1 to skip the packages; the cross-builds still run when
# their results are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
deps=${KX_MINGW_DEPS:-/opt/kx-mingw}
triplets="i686-w64-mingw32 x86_64-w64-mingw32"
export DEBIAN_FRONTEND=noninteractive

if [ "${KX_SKIP_INSTALL:-0}" != 1 ]; then
  # --no-install-recommends: wine64 recommends the whole 32-bit Wine, which
  # only helps where the kernel can run it. locales: the Japanese locale that
  # gives a Wine run the double-byte code page 932 (scripts/wine_run.sh).
  pkgs="cmake ninja-build binutils-mingw-w64 g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
        libz-mingw-w64-dev googletest libpng-dev wine64 xvfb xauth autoconf automake libtool make dpkg-dev
        locales"
  if scripts/runs_32bit.sh; then
    dpkg --add-architecture i386
    pkgs="$pkgs wine32:i386"
  fi
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends $pkgs >/dev/null
fi

gtest_version=$(dpkg-query -W -f '${Version}' googletest)
# awk reads to the end: leaving early would end apt-cache with SIGPIPE,
# which pipefail turns into a failed installation.
source_version() { apt-cache show --no-all-versions "$1" 2>/dev/null | awk '/^Version:/ && v == "" {v = $2} END {print v}'; }
sodium_version=$(source_version libsodium-dev)
png_version=$(source_version libpng-dev)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Debian's source package of a library, unpacked once into $work/NAME-src:
# the binary package's own version when the archive still has it, else the
# newest source version that downloads (a mirror may lag behind its index).
fetch_source() {
  local package=$1 version=$2 name=$3
  [ -d "$work/$name-src" ] && return
  # deb-src in a sources file of its own, so the system's list is untouched.
  if [ ! -f /etc/apt/sources.list.d/kx-deb-src.sources ]; then
    cat >/etc/apt/sources.list.d/kx-deb-src.sources <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    apt-get update -qq
  fi
  local candidate
  for candidate in "$version" $(apt-cache showsrc "$package" | awk '/^Version:/ {print $2}' | sort -rV); do
    rm -rf "$work/fetch-$name"
    mkdir -p "$work/fetch-$name"
    if (cd "$work/fetch-$name" && apt-get source -qq "$package=$candidate" >/dev/null 2>&1); then
      mv "$work/fetch-$name"/*/ "$work/$name-src"
      return
    fi
  done
  echo "install_windows_deps: cannot download the source of $package" >&2
  return 1
}

# Builds a library for one triplet unless the same version is there already.
#   build_library NAME VERSION TRIPLET
build_library() {
  local name=$1 version=$2 triplet=$3
  local prefix=$deps/$triplet
  local stamp=$prefix/.built-$name
  [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ] && return
  echo "cross-building $name $version for $triplet into $prefix"
  mkdir -p "$prefix"
  local tree=$work/$name-$triplet
  case $name in
    googletest)
      cmake -S /usr/src/googletest -B "$tree" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$(pwd)/cmake/toolchains/$triplet.cmake" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" -Dgtest_disable_pthreads=ON >/dev/null
      cmake --build "$tree" -j "$(nproc)" >/dev/null
      cmake --install "$tree" >/dev/null
      ;;
    libsodium)
      fetch_source libsodium "$version" libsodium
      [ -x "$work/libsodium-src/configure" ] || (cd "$work/libsodium-src" && ./autogen.sh -s >/dev/null 2>&1)
      cp -a "$work/libsodium-src" "$tree"
      (cd "$tree" &&
        ./configure -q --host="$triplet" --prefix="$prefix" --disable-shared --enable-static \
          CC="$triplet-gcc-posix" >/dev/null &&
        make -s -j "$(nproc)" >/dev/null 2>&1 &&
        make -s install >/dev/null)
      ;;
    libpng)
      # For the tests only: they decode the module's screenshots with it.
      fetch_source libpng1.6 "$version" libpng
      cp -a "$work/libpng-src" "$tree"
      (cd "$tree" &&
        ./configure -q --host="$triplet" --prefix="$prefix" --disable-shared --enable-static \
          CC="$triplet-gcc-posix" >/dev/null &&
        make -s -j "$(nproc)" >/dev/null 2>&1 &&
        make -s install >/dev/null)
      ;;
  esac
  echo "$version" >"$stamp"
}

for triplet in $triplets; do
  build_library googletest "$gtest_version" "$triplet"
  build_library libsodium "$sodium_version" "$triplet"
  build_library libpng "$png_version" "$triplet"
done
