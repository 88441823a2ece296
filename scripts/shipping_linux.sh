#!/usr/bin/env bash
# Builds the shipping Linux build inside the Debian 11 root (run as root):
# the module kxcl.so, the reference host, servers and package maker, the
# test agents, the test cheat and tracer (for the session's scans), and
# with --packages the Debian packages. Prints the build
# folder as seen from outside the root.
#
#   scripts/shipping_linux.sh [--fresh] [--packages]
#
# The sources of this tree are copied into ROOT/kx/src and built in
# ROOT/kx/build (ROOT: scripts/deb11_root.sh, KX_DEB11_ROOT); a later run
# rebuilds only what changed, unless --fresh. zlib and libsodium are linked
# in from their static libraries, so the module needs nothing but the C
# library's own libraries and no glibc symbol newer than 2.31; the programs
# need only glibc and the C++ runtime. KX_UPDATE_PUBLIC_KEY, when set, is
# the update key built into the module.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
packages=0
fresh=0
for arg in "$@"; do
  case "$arg" in
    --packages) packages=1 ;;
    --fresh) fresh=1 ;;
    *) echo "usage: shipping_linux.sh [--fresh] [--packages]" >&2; exit 2 ;;
  esac
done

root=$("$here/scripts/deb11_root.sh")
exec 9> "$root.lock"
flock 9

in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C "$@"
}

# The tree as it is, without build folders: tracked and new files. Times
# are kept, so that Ninja rebuilds only what changed since the last copy.
rm -rf "$root/kx/src"
# Ninja goes by times: a build made from another tree (a root shared by
# clones) may be newer than this tree's changes and would be kept, so a
# build from another tree starts over.
tree_stamp=$root/kx/build/.kx-source-tree
if [ "$fresh" = 1 ] || [ "$(cat "$tree_stamp" 2>/dev/null)" != "$here" ]; then rm -rf "$root/kx/build"; fi
mkdir -p "$root/kx/src" "$root/kx/build"
echo "$here" > "$tree_stamp"
if git -C "$here" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$here" && git ls-files -z -c -o --exclude-standard | tar --null --ignore-failed-read -T - -cf - 2>/dev/null)
else
  tar -C "$here" --exclude=./build -cf - .
fi | tar -x -C "$root/kx/src"
[ -f "$root/kx/src/CMakeLists.txt" ] || { echo "shipping_linux: could not copy the sources" >&2; exit 1; }

lib=/usr/lib/x86_64-linux-gnu
in_root cmake -S /kx/src -B /kx/build -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DKX_TESTS=OFF -DKX_PACKAGING=ON \
  -DZLIB_LIBRARY=$lib/libz.a -DZLIB_LIBRARY_RELEASE=$lib/libz.a -DSODIUM_LIBRARY=$lib/libsodium.a \
  "-DKX_UPDATE_PUBLIC_KEY=${KX_UPDATE_PUBLIC_KEY:-}" > "$root/kx/configure.log" ||
  { cat "$root/kx/configure.log" >&2; exit 1; }
in_root nice -n 10 cmake --build /kx/build -j "$(nproc)" -- \
  kxcl kxhost kxserver kxmaster kxpack kxagent_old kxagent_new kxcheat kxtrace kxpeer kxcommon \
  kxserver_c kxserver_c_static >&2
if [ "$packages" = 1 ]; then
  rm -rf "$root/kx/build/packages"
  in_root sh -c 'cd /kx/build && cpack -G DEB' >&2
fi
echo "$root/kx/build"
