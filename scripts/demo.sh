#!/usr/bin/env bash
# Builds the module and shows what a host gets: its path and its exports.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install_deps.sh without-32bit
cmake --preset release >/dev/null
cmake --build --preset release --target kxcl -j "$(nproc)"
lib=$(pwd)/build/release/kxcl.so
echo "module: $lib"
scripts/check_exports.sh "$lib"
