#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12 (run as root).
# Set KX_SKIP_INSTALL=1 to skip when everything is already there.
set -euo pipefail
[ "${KX_SKIP_INSTALL:-0}" = 1 ] && exit 0
export DEBIAN_FRONTEND=noninteractive
want_32=${1:-with-32bit}
if [ "$want_32" = with-32bit ]; then
  dpkg --add-architecture i386
fi
apt-get update -qq
pkgs="cmake ninja-build g++ binutils zlib1g-dev libsodium-dev libgtest-dev libbenchmark-dev libssl-dev clang libclang-rt-14-dev"
# Screenshots: PNG files decoded by libpng, saved pages opened in Chromium,
# the X11 display captured under Xvfb.
pkgs="$pkgs libpng-dev libx11-dev libxext-dev xvfb chromium"
if [ "$want_32" = with-32bit ]; then
  pkgs="$pkgs g++-multilib zlib1g-dev:i386 libgtest-dev:i386 libsodium-dev:i386 libpng-dev:i386 qemu-user"
fi
apt-get install -y -qq $pkgs >/dev/null
