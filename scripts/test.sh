#!/usr/bin/env bash
# Builds from scratch and runs the whole suite: under AddressSanitizer and
# UndefinedBehaviorSanitizer (with the shipping Linux build and the Debian
# packages), then the 32-bit build under qemu-i386, then the Windows builds
# under Wine, then replays the fuzz corpora.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install_deps.sh with-32bit with-windows
jobs=$(nproc)
# CI installs Xvfb and Chromium: the tests that need them must run, not skip.
export KX_REQUIRE_XVFB=1 KX_REQUIRE_BROWSER=1
# The shipping Linux module built inside a Debian 11 root (made once under
# build/deb11-root, or KX_DEB11_ROOT) and its session there; the Debian
# packages installed, run and purged on this machine.
export KX_SHIPPING_TESTS=1

rm -rf build/asan build/m32
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

cmake --preset m32 >/dev/null
cmake --build --preset m32 -j "$jobs"
ctest --preset m32 -j "$jobs"

# The Windows builds: the suite and the host under wine64, a session with
# the Linux kxserver of the asan build, the shipping 32-bit DLL.
KX_SKIP_INSTALL=1 KX_LINUX_PRESET=asan scripts/test_windows.sh

# Every fuzz target over its seed corpus and saved crash inputs.
scripts/fuzz.sh
