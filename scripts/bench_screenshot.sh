#!/usr/bin/env bash
# Screenshot benchmarks on the optimised build: composition and encoding
# beside libpng, and the longest ca call during a whole server screenshot
# through the built module under an Xvfb of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target kx_bench
build/release/bench/kx_bench --benchmark_filter='Encode'
scripts/with_xvfb.sh build/release/bench/kx_bench --benchmark_filter='ScreenshotFrames'
