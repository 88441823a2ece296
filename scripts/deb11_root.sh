#!/usr/bin/env bash
# Makes, or reuses, the Debian 11 root that the shipping Linux module is
# built in (run as root; needs debootstrap). Prints the root's path.
#
#   scripts/deb11_root.sh
#
# Building against Debian 11's glibc 2.31 and its own GCC gives a module
# that loads on that glibc and every later one, without pinning symbol
# versions by hand. KX_DEB11_ROOT names the folder (default build/deb11-root),
# so that a CI run or a developer can keep one root for many builds;
# KX_DEB11_MIRROR names the Debian mirror (default: the one in apt's own
# sources). The root is made once; a later call only adds packages that
# the list below gained.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
root=${KX_DEB11_ROOT:-$here/build/deb11-root}
# What the shipping build needs: the compilers, CMake and Ninja, zlib and
# libsodium (their static libraries go into the module), dpkg-dev for the
# Debian packages' dependencies (with file).
packages="g++ cmake ninja-build zlib1g-dev libsodium-dev dpkg-dev file"
stamp=$root/.kx-root-packages

log() { echo "deb11_root: $*" >&2; }

# The Debian mirror that apt on this machine already uses.
mirror() {
  if [ -n "${KX_DEB11_MIRROR:-}" ]; then echo "$KX_DEB11_MIRROR"; return; fi
  local uri
  uri=$( { grep -hs '^URIs:' /etc/apt/sources.list.d/*.sources | awk '{print $2}'
           grep -hs '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list |
             sed -e 's/\[[^]]*\]//' | awk '{print $2}'; } |
         grep -E '/debian/?$' | head -n 1 || true)
  echo "${uri:-http://deb.debian.org/debian}"
}

in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C \
    DEBIAN_FRONTEND=noninteractive "$@"
}

[ "$(id -u)" = 0 ] || { log "must run as root (debootstrap and chroot)"; exit 1; }
mkdir -p "$(dirname "$root")"
exec 9> "$root.lock"
flock 9

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$packages" ]; then
  echo "$root"
  exit 0
fi

if [ ! -x "$root/usr/bin/apt-get" ] || [ ! -f "$root/.kx-root-bootstrapped" ]; then
  command -v debootstrap >/dev/null || { log "debootstrap is missing (scripts/install_deps.sh installs it)"; exit 1; }
  # A root left half made by an interrupted run goes; nothing is ever
  # mounted inside it, so removing it cannot reach outside.
  if grep -qs " $root[/ ]" /proc/mounts; then log "$root has mounts inside; not touching it"; exit 1; fi
  log "making the Debian 11 root in $root from $(mirror)"
  # A second try when the mirror failed us half way.
  for attempt in 1 2; do
    rm -rf "$root"
    if debootstrap --variant=minbase --include="${packages// /,}" bullseye "$root" "$(mirror)" \
         > "$root.debootstrap.log" 2>&1; then
      break
    fi
    tail -n 20 "$root.debootstrap.log" >&2
    [ "$attempt" = 2 ] && exit 1
    log "debootstrap failed; trying once more"
  done
  touch "$root/.kx-root-bootstrapped"
else
  log "adding packages to $root"
  in_root apt-get update -qq
  # shellcheck disable=SC2086
  in_root apt-get install -y -qq --no-install-recommends $packages >/dev/null
fi
in_root apt-get clean
echo "$packages" > "$stamp"
echo "$root"
