#!/usr/bin/env bash
# Screenshot benchmarks on the optimised build: composition and encoding
# beside libpng; the longest ca call during the first kx_GetSs screenshot
# after loading and a later one, from the game's own frame (no display); and
# the same during a whole server screenshot through the built module under
# an Xvfb of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target kx_bench
build/release/bench/kx_bench --benchmark_filter='Encode|FirstScreenshotFromHostFrame'
scripts/with_xvfb.sh build/release/bench/kx_bench --benchmark_filter='ScreenshotFrames'
