#!/usr/bin/env bash
# Builds from scratch and runs the whole suite: under AddressSanitizer and
# UndefinedBehaviorSanitizer (with the shipping Linux build and the Debian
# packages), then the 32-bit build under qemu-i386, then the Windows builds
# under Wine, then replays the fuzz corpora.
#
# Only the installation has the network: everything after it runs in a
# network namespace with only loopback (scripts/loopback_only.sh), whose
# trap counts every packet that tried to reach another address. A line
# after each part gives the count so far, and any packet fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${KX_TEST_OFFLINE:-}" != 1 ]; then
  scripts/install_deps.sh with-32bit with-windows
  # The Debian 11 root of the shipping tests comes from the Debian mirror:
  # made, or brought up to date, before the network goes.
  if [ "$(id -u)" = 0 ]; then scripts/deb11_root.sh >/dev/null; fi
  # So is the Teeworlds game test's engine source (Debian's source package).
  integrations/teeworlds/fetch.sh >/dev/null || echo "note: the Teeworlds source could not be fetched; its game test will say it skipped"
  KX_TEST_OFFLINE=1 KX_LOOPBACK_WHAT="scripts/test.sh after the installation" \
    exec scripts/loopback_only.sh bash "$0" "$@"
fi
unset KX_LOOPBACK_WHAT
offline() { scripts/loopback_only.sh --report "$1"; }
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
offline "the asan suite"

cmake --preset m32 >/dev/null
cmake --build --preset m32 -j "$jobs"
ctest --preset m32 -j "$jobs"
offline "the m32 suite"

# The Windows builds: the suite and the host under wine64, a session with
# the Linux kxserver of the asan build, the shipping 32-bit DLL.
KX_SKIP_INSTALL=1 KX_LINUX_PRESET=asan scripts/test_windows.sh
offline "the Windows builds under Wine"

# Every fuzz target over its seed corpus and saved crash inputs.
scripts/fuzz.sh
offline "the fuzz corpora"
