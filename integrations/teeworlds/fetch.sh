#!/usr/bin/env bash
# Kestrix integration for Teeworlds (zlib licence, see license.txt).
# Gets the engine's source as Debian 12 packages it (teeworlds 0.7.5-2,
# Debian's patches applied) into $KX_TW_OUT/source (default
# build/teeworlds/source of this project), once:
#
#   integrations/teeworlds/fetch.sh
#
# Needs a deb-src entry for the machine's suite; as root it writes one in a
# file of its own when none is there. Exits 77 when the source cannot be had.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${KX_TW_OUT:-$root/build/teeworlds}
version=0.7.5-2
dest=$out/source
[ "$(cat "$dest/.kx-version" 2>/dev/null)" = "$version" ] && { echo "$dest"; exit 0; }
command -v dpkg-source >/dev/null || { echo "fetch.sh: no dpkg-source (package dpkg-dev)" >&2; exit 77; }
# Inside the loopback-only namespace a download is only a lookup that must
# not leave: scripts/test.sh fetches before the network goes.
if [ "${KX_LOOPBACK_ONLY:-0}" = 1 ]; then
  echo "fetch.sh: the Teeworlds source is not here and is not fetched without a network (run fetch.sh first)" >&2
  exit 77
fi

if ! apt-cache showsrc teeworlds 2>/dev/null | grep "^Version: $version\$" >/dev/null; then
  if [ "$(id -u)" = 0 ] && [ ! -f /etc/apt/sources.list.d/kx-deb-src.sources ]; then
    # the same entry scripts/install_windows_deps.sh writes
    cat >/etc/apt/sources.list.d/kx-deb-src.sources <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  fi
  [ "$(id -u)" = 0 ] && apt-get update -qq >/dev/null 2>&1 || true
fi
dl=$out/download
mkdir -p "$dl"
if ! (cd "$dl" && apt-get source -qq --download-only "teeworlds=$version" >/dev/null 2>&1); then
  echo "fetch.sh: the source package teeworlds $version cannot be downloaded (no deb-src entry or no registry)" >&2
  exit 77
fi
rm -rf "$dest" "$dest.tmp"
dpkg-source --no-check -x "$dl/teeworlds_$version.dsc" "$dest.tmp" >/dev/null
mv "$dest.tmp" "$dest"
echo "$version" > "$dest/.kx-version"
echo "$dest"
