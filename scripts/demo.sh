#!/usr/bin/env bash
# The main job: builds the module and the reference tools, then plays a
# scripted session on loopback in a fresh folder: a master server, a game
# server and a host with the real module (handshake and enciphered link, a
# cvar out of range, queries, a server screenshot, a local screenshot, a
# signed agent update in pieces, the protection scans finding the test
# cheat, the master query and a file from the master). Exits 0 only when
# every check passed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install_deps.sh without-32bit
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" \
  --target kxcl kxhost kxserver kxmaster kxpack kxagent_old kxagent_new kxcheat >/dev/null
scripts/check_exports.sh build/release/kxcl.so
exec scripts/session.sh build/release "${1:-$(mktemp -d /tmp/kxdemo.XXXXXX)}"
