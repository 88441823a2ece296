#!/usr/bin/env bash
# Kestrix integration for Teeworlds: what it needs on Debian 12 (run as
# root): the engine's build dependencies as Debian builds it (bam), the
# source package tools, Xvfb and Mesa (llvmpipe) to render without a GPU,
# and Debian's stock client and server, which the game test plays against.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
[ "${KX_SKIP_INSTALL:-0}" = 1 ] && exit 0
for attempt in 1 2 3 4 5 6 7 8 9 10; do
  if apt-get install -y -qq --no-install-recommends build-essential pkg-config dpkg-dev bam libfreetype6-dev \
       libgl1-mesa-dev libglu1-mesa-dev libjsonparser-dev libpnglite-dev libsdl2-dev libwavpack-dev libx11-dev \
       zlib1g-dev libpng-dev libgl1-mesa-dri libglx-mesa0 xvfb xauth xdotool iproute2 util-linux \
       teeworlds teeworlds-server >/dev/null; then
    break
  fi
  [ "$attempt" = 10 ] && exit 1
  echo "apt-get install failed (attempt $attempt); retrying in 30 s" >&2
  sleep 30
done
