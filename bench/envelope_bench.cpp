// What a secure envelope costs the game server to open, forged or genuine.
// Run: build/release/bench/kx_bench --benchmark_filter=Envelope; the forged
// case must cost about what the genuine one does (one power and one key
// stream each), never a search through the values of a.
#include <benchmark/benchmark.h>

#include "kestrix/shared_values.h"
#include "kxpeer/wire.h"

namespace {

using kx::peer::Bytes;

// "T1" wrapped with a = 61233 (see the envelope tests).
const Bytes kGenuine = {0x07, 0xE8, 0x5B, 0x00, 0x00, 0x7D, 0x1B, 0x81,
                        0x60, 0xAD, 0x16, 0x68, 0xF2, 0x4D, 0xF7, 0xE5};

Bytes forged() {
    Bytes bytes = kGenuine;
    bytes[6] ^= 0x01;  // the copies of a no longer match b
    return bytes;
}

void EnvelopeGenuine(benchmark::State& state) {
    for (auto _ : state) {
        kx::peer::Envelope env = kx::peer::unwrap_envelope(kGenuine);
        benchmark::DoNotOptimize(env);
    }
}
BENCHMARK(EnvelopeGenuine);

void EnvelopeForged(benchmark::State& state) {
    const Bytes bytes = forged();
    for (auto _ : state) {
        kx::peer::Envelope env = kx::peer::unwrap_envelope(bytes);
        if (env.status != kx::peer::EnvelopeStatus::bad_value) state.SkipWithError("forged envelope accepted");
        benchmark::DoNotOptimize(env);
    }
}
BENCHMARK(EnvelopeForged);

}  // namespace
