#!/usr/bin/env bash
# Installs what the Windows builds and their Wine runs need on Debian 12 (run
# as root), and cross-builds what Debian does not ship for mingw-w64:
# GoogleTest from /usr/src/googletest and libsodium from Debian's own source
# package, as static libraries under $KX_MINGW_DEPS/<triplet> (default
# /opt/kx-mingw). zlib comes from libz-mingw-w64-dev.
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
  # only helps where the kernel can run it.
  pkgs="cmake ninja-build binutils-mingw-w64 g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
        libz-mingw-w64-dev googletest wine64 xvfb xauth autoconf automake libtool make dpkg-dev"
  if scripts/runs_32bit.sh; then
    dpkg --add-architecture i386
    pkgs="$pkgs wine32:i386"
  fi
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends $pkgs >/dev/null
fi

gtest_version=$(dpkg-query -W -f '${Version}' googletest)
sodium_version=$(apt-cache show --no-all-versions libsodium-dev 2>/dev/null | awk '/^Version:/ {print $2; exit}')
stamp_text="googletest $gtest_version; libsodium $sodium_version"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fetch_sodium_source() {
  [ -d "$work/sodium-src" ] && return
  # deb-src in a sources file of its own, so the system's list is untouched.
  if [ ! -f /etc/apt/sources.list.d/kx-deb-src.sources ]; then
    cat >/etc/apt/sources.list.d/kx-deb-src.sources <<'EOF'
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
EOF
    apt-get update -qq
  fi
  mkdir -p "$work/fetch"
  (cd "$work/fetch" && apt-get source -qq "libsodium=$sodium_version" >/dev/null 2>&1)
  mv "$work/fetch"/libsodium-*/ "$work/sodium-src"
  (cd "$work/sodium-src" && ./autogen.sh -s >/dev/null 2>&1)
}

for triplet in $triplets; do
  prefix=$deps/$triplet
  if [ -f "$prefix/.kx-stamp" ] && [ "$(cat "$prefix/.kx-stamp")" = "$stamp_text" ]; then
    continue
  fi
  echo "cross-building GoogleTest and libsodium for $triplet into $prefix"
  rm -rf "$prefix"
  mkdir -p "$prefix"
  toolchain=$(pwd)/cmake/toolchains/$triplet.cmake

  cmake -S /usr/src/googletest -B "$work/gtest-$triplet" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -Dgtest_disable_pthreads=ON >/dev/null
  cmake --build "$work/gtest-$triplet" -j "$(nproc)" >/dev/null
  cmake --install "$work/gtest-$triplet" >/dev/null

  fetch_sodium_source
  rm -rf "$work/sodium-$triplet"
  cp -a "$work/sodium-src" "$work/sodium-$triplet"
  (cd "$work/sodium-$triplet" &&
    ./configure -q --host="$triplet" --prefix="$prefix" --disable-shared --enable-static \
      CC="$triplet-gcc-posix" >/dev/null &&
    make -s -j "$(nproc)" >/dev/null 2>&1 &&
    make -s install >/dev/null)

  echo "$stamp_text" >"$prefix/.kx-stamp"
done
