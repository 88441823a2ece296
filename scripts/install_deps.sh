#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12 (run as root).
#   scripts/install_deps.sh [with-32bit|without-32bit] [with-windows]
# with-windows adds the Windows builds' needs (scripts/install_windows_deps.sh:
# mingw-w64, Wine, Xvfb and the libraries cross-built from Debian's sources).
# Set KX_SKIP_INSTALL=1 to skip the packages when everything is already
# there; missing cross-built libraries are still built.
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive
want_32=${1:-with-32bit}
want_windows=${2:-}
if [ "${KX_SKIP_INSTALL:-0}" != 1 ]; then
  if [ "$want_32" = with-32bit ]; then
    dpkg --add-architecture i386
  fi
  apt-get update -qq
  pkgs="cmake ninja-build g++ binutils zlib1g-dev libsodium-dev libgtest-dev libbenchmark-dev libssl-dev clang libclang-rt-14-dev"
  # Screenshots: PNG files decoded by libpng, saved pages opened in Chromium,
  # the X11 display captured under Xvfb.
  pkgs="$pkgs libpng-dev libx11-dev libxext-dev xvfb chromium"
  # The encoder's second reference in the benchmarks (libdeflate level 1).
  pkgs="$pkgs libdeflate-dev"
  # Shipping builds: the Debian 11 root of the Linux module (debootstrap),
  # the unit check of the master's package (systemd-analyze), the Windows
  # release archive (zip).
  pkgs="$pkgs debootstrap systemd zip"
  # The loopback-only network namespace of the tests and the demo
  # (scripts/loopback_only.sh): ip, unshare, and python3 to name what the
  # trap caught.
  pkgs="$pkgs iproute2 util-linux python3 procps"
  # The C sample server, built from an install by its Makefile with pkg-config.
  pkgs="$pkgs make pkg-config"
  # The honest tools that the red-team test (tests/e2e/redteam.sh) plays
  # against the scans: MangoHud, gamemode (with a session bus of its own),
  # perf.
  pkgs="$pkgs mangohud gamemode dbus linux-perf"
  if [ "$want_32" = with-32bit ]; then
    pkgs="$pkgs g++-multilib zlib1g-dev:i386 libgtest-dev:i386 libsodium-dev:i386 libpng-dev:i386 qemu-user"
  fi
  apt-get install -y -qq $pkgs >/dev/null
fi
if [ "$want_windows" = with-windows ]; then
  scripts/install_windows_deps.sh
fi
# The real game of the ioquake3 integration: the engine's build
# dependencies, Xvfb and Mesa, OpenArena's data and game libraries.
integrations/ioquake3/install_deps.sh
# ... and of the Teeworlds integration (bam and the engine's libraries).
integrations/teeworlds/install_deps.sh
