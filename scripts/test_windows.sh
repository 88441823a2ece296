#!/usr/bin/env bash
# The Windows builds and their runs under Wine (scripts/test.sh calls this):
#   win64  the shipping x86_64 kxcl.dll: its export and import tables, the
#          suite for x86_64, run under wine64; the reference host
#          kxhost.exe running the module, and playing the end-to-end session
#          (scripts/session.sh) with the Linux kxserver, kxmaster and kxpack
#          (built here with the $KX_LINUX_PRESET preset, dev by default) over
#          loopback;
#   win32  the shipping i686 kxcl.dll: where this kernel runs 32-bit
#          programs, its suite, kxhost.exe and the same session under the
#          32-bit Wine; its export and import tables in every case.
# Every Wine run must print an expected line, so a Wine that ran nothing
# cannot pass. After the installation everything runs in a network
# namespace with only loopback (scripts/loopback_only.sh; scripts/test.sh's
# own when it calls this), which fails the run when any packet tried to
# reach another address: Wine's server makes the programs' sockets and
# serves every run of a prefix, so the Windows tests share one namespace.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${KX_LOOPBACK_ONLY:-}" ] && [ "${KX_WINDOWS_OFFLINE:-}" != 1 ]; then
  scripts/install_deps.sh without-32bit with-windows
  KX_WINDOWS_OFFLINE=1 KX_LOOPBACK_WHAT="scripts/test_windows.sh after the installation" \
    exec scripts/loopback_only.sh bash "$0" "$@"
fi
unset KX_LOOPBACK_WHAT
jobs=$(nproc)
linux_preset=${KX_LINUX_PRESET:-dev}

# One X server for every Wine run, for the tests that draw and read windows.
xvfb_pid=
stop_xvfb() { if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi; }
trap stop_xvfb EXIT
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 30 number <"$fifo"
rm -f "$fifo"
export DISPLAY=:$number

# Every one of these must be there and run: a suite that ran nothing fails.
require_tests() {
  local wanted listed
  for wanted in kx_tests kx_tests_cp932 module_dll_tables kxhost_runs_the_module e2e_session_windows_host; do
    listed=$(ctest --preset "$1" -N -R "^${wanted}\$")
    grep -q "Total Tests: 1" <<<"$listed" || { echo "test_windows: the $1 test $wanted is missing" >&2; exit 1; }
  done
}

# Fresh Wine prefixes, made before ctest starts programs in them.
rm -rf build/wine build/win64 build/win32
KX_WINE_EXPECT='^kx-wine64-ready' scripts/wine_run.sh 64 cmd /c echo kx-wine64-ready

# The Linux game server, master server and package maker that the Windows
# host's session uses.
cmake --preset "$linux_preset" >/dev/null
cmake --build --preset "$linux_preset" -j "$jobs" --target kxserver kxmaster kxpack

cmake --preset win64 -DKX_LINUX_BUILD_DIR="$(pwd)/build/$linux_preset" >/dev/null
cmake --build --preset win64 -j "$jobs"
require_tests win64
ctest --preset win64 --no-tests=error

if scripts/runs_32bit.sh && [ -x /usr/lib/wine/wine ]; then
  KX_WINE_EXPECT='^kx-wine32-ready' scripts/wine_run.sh 32 cmd /c echo kx-wine32-ready
  cmake --preset win32 -DKX_LINUX_BUILD_DIR="$(pwd)/build/$linux_preset" >/dev/null
  cmake --build --preset win32 -j "$jobs"
  require_tests win32
  ctest --preset win32 --no-tests=error
else
  cmake --preset win32 >/dev/null
  echo "i686 suite not run: this kernel does not run 32-bit programs; checking kxcl.dll's export and import tables instead"
  cmake --build --preset win32 -j "$jobs" --target kxcl kxhost
  scripts/check_dll_tables.sh build/win32/kxcl.dll i686-w64-mingw32-objdump
fi
echo "shipping modules: $(pwd)/build/win32/kxcl.dll (i686), $(pwd)/build/win64/kxcl.dll (x86_64)"
echo "Windows builds and Wine runs: ${SECONDS} s"
