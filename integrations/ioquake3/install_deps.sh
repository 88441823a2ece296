#!/usr/bin/env bash
# What the ioquake3 integration needs on Debian 12 (run as root; the
# project's scripts/install_deps.sh calls it): the engine's build
# dependencies, Xvfb and Mesa (llvmpipe) to render without a GPU, Debian's
# free OpenArena data, Debian's stock ioquake3 (the game test plays a demo
# recorded on the patched server with it), and OpenArena's native game
# libraries, which come in the packages openarena and openarena-server.
# Those two would pull in Debian's own engine and a service, so they are
# only downloaded and unpacked into KX_OPENARENA_DIR (default
# /opt/kx-openarena). Where the 32-bit Wine runs, also what the Windows game
# needs (see the end).
#   integrations/ioquake3/install_deps.sh
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
oa=${KX_OPENARENA_DIR:-/opt/kx-openarena}
if [ "${KX_SKIP_INSTALL:-0}" != 1 ]; then
  # apt may be held by another installer for a while.
  for attempt in 1 2 3 4 5 6 7 8 9 10; do
    if apt-get install -y -qq --no-install-recommends build-essential pkg-config libsdl2-dev \
         libcurl4-gnutls-dev libopenal-dev libjpeg-dev libogg-dev libvorbis-dev libopus-dev \
         libopusfile-dev zlib1g-dev libpng-dev libx11-dev libgl1-mesa-dri libglx-mesa0 xvfb xauth xdotool ioquake3 \
         patch xz-utils cmake ninja-build iproute2 util-linux openarena-data openarena-088-data >/dev/null; then
      break
    fi
    [ "$attempt" = 10 ] && exit 1
    echo "apt-get install failed (attempt $attempt); retrying in 30 s" >&2
    sleep 30
  done
fi
# The native game libraries, unpacked once (the data is already installed).
if [ ! -e "$oa/root/usr/lib/openarena/baseoa/cgamex86_64.so" ] || \
   [ ! -e "$oa/root/usr/lib/openarena-server/baseoa/qagamex86_64.so" ]; then
  if [ "${KX_SKIP_INSTALL:-0}" = 1 ]; then
    echo "note: OpenArena's game libraries are not in $oa (the game test needs them): run without KX_SKIP_INSTALL=1" >&2
    exit 0
  fi
  rm -rf "$oa" && mkdir -p "$oa/debs"
  (cd "$oa/debs" && apt-get download -qq openarena openarena-server)
  for deb in "$oa"/debs/*.deb; do dpkg-deb -x "$deb" "$oa/root"; done
  # The packages' pk3 links point at the data under /usr/share/games.
  mkdir -p "$oa/root/usr/share/games"
  ln -sfn /usr/share/games/openarena "$oa/root/usr/share/games/openarena"
fi
# The Windows game (build_windows.sh, test/game_test_windows.sh), where the
# 32-bit Wine runs (scripts/install_windows_deps.sh installs it and the
# mingw-w64 compilers): Wine's OpenGL is the 32-bit Mesa (llvmpipe), and
# SDL2, libjpeg and OpenArena's game code come from Debian's source
# packages, downloaded now while the network is there.
here=$(cd "$(dirname "$0")" && pwd)
if "$here/../../scripts/runs_32bit.sh" && dpkg --print-foreign-architectures | grep -qx i386; then
  if [ "${KX_SKIP_INSTALL:-0}" != 1 ]; then
    apt-get install -y -qq --no-install-recommends libgl1:i386 libglx-mesa0:i386 libgl1-mesa-dri:i386 \
      libxrandr2:i386 libxi6:i386 libxcursor1:i386 libxinerama1:i386 libxcomposite1:i386 libxxf86vm1:i386 \
      libxrender1:i386 >/dev/null
  fi
  if [ -f /etc/apt/sources.list.d/kx-deb-src.sources ]; then
    KX_OPENARENA_DIR=$oa bash "$here/build_windows.sh" --fetch ||
      echo "note: the Windows game's source packages could not be downloaded; its game test will fail to build" >&2
  fi
fi
