#!/usr/bin/env bash
# The shipping Linux module where games run: built inside Debian 11, it must
# need no glibc symbol newer than 2.31 and no library beyond glibc's own,
# export ca and cb only, and play the whole end-to-end session inside that
# root, in the reference host against the reference servers on loopback.
#
# Needs root, debootstrap and the Debian mirror; runs when
# KX_SHIPPING_TESTS=1 (scripts/test.sh sets it) and is skipped otherwise.
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
if [ "${KX_SHIPPING_TESTS:-0}" != 1 ]; then
  echo "skipped: set KX_SHIPPING_TESTS=1 to build in the Debian 11 root (root, debootstrap, the Debian mirror)"
  exit 77
fi
build=$("$here/scripts/shipping_linux.sh") || { echo "FAIL  the shipping build in the Debian 11 root"; exit 1; }
root=${build%/kx/build}
module=$build/kxcl.so

failed=0
check() {  # check "what" command...
  local what=$1; shift
  local out
  if out=$("$@" 2>&1); then echo "ok    $what"; else echo "FAIL  $what"; failed=1; fi
  sed 's/^/      /' <<< "$out"
}
check "the shipping module exports ca and cb only" "$here/scripts/check_exports.sh" "$module"
check "the shipping module needs glibc 2.31 at most and glibc's libraries only" \
  "$here/scripts/check_glibc_floor.sh" "$module" 2.31
echo "      glibc in the root: $(chroot "$root" /usr/bin/ldd --version | head -n 1)"
stripped=$(mktemp)
objcopy --strip-all "$module" "$stripped"
echo "      size: $(stat -c %s "$module") bytes with debug information, $(stat -c %s "$stripped") stripped"
rm -f "$stripped"

# The session inside the root: its host loads the module with the root's
# glibc 2.31 and dynamic loader. A game's system has /proc, which the
# module needs to load the agent from its checked bytes and to scan its
# process: a /proc of its own, mounted in a mount namespace that ends with
# the session, so that nothing stays mounted inside the root. And a network
# namespace with only loopback, made outside (the root has no iproute2),
# whose trap fails the session when anything tried another address.
rm -rf "$root/tmp/kxshipping"
KX_LOOPBACK_WHAT="the session inside Debian 11" "$here/scripts/loopback_only.sh" \
  unshare --mount --propagation private --pid --fork --mount-proc="$root/proc" \
  chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root LC_ALL=C KX_E2E_OWN_NETWORK=1 \
  bash /kx/src/scripts/session.sh /kx/build /tmp/kxshipping > "$root/tmp/session.out" 2>&1
status=$?
sed 's/^/      /' "$root/tmp/session.out"
if [ "$status" = 0 ]; then
  echo "ok    the end-to-end session inside Debian 11"
else
  echo "FAIL  the end-to-end session inside Debian 11 (logs in $root/tmp/kxshipping)"
  failed=1
fi
exit "$failed"
