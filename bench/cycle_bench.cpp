// Cost of the frame cycle beside an empty call through a function pointer.
// Run: build/release/bench/kx_bench; the run ends with the throttled call's
// ratio to EmptyCallThroughPointer (bench/main.cpp). The "allocs" counter is heap
// allocations per iteration and must stay 0.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "host/cycle.h"
#include "host/entry.h"
#include "host/module.h"
#include "lean_host.h"
#include "platform/fake/fake_platform.h"

namespace {

std::atomic<long> g_allocations{0};

}  // namespace

// These replace the global allocator, so malloc and free are the right pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using kx::FakePlatform;
using kx::Module;

__attribute__((noinline)) void empty_function(int) { benchmark::ClobberMemory(); }
void (*volatile g_empty)(int) = empty_function;

void EmptyCallThroughPointer(benchmark::State& state) {
    for (auto _ : state) g_empty(1);
}
BENCHMARK(EmptyCallThroughPointer);

struct Started {
    FakePlatform platform;
    HostInterface host{};
    Module module{platform};
    Started() {
        kx::bench::make_lean_host(host, "C:\\kx\\");
        platform.set_tick(100000);
        kx::module_ca(module, &host, 0);
        for (int i = 0; i < 4; ++i) {
            platform.advance(100);
            kx::module_ca(module, &host, 0);
        }
    }
};

void ThrottledCa(benchmark::State& state) {
    Started s;
    s.platform.advance(100);
    kx::module_ca(s.module, &s.host, 0);  // a cycle ran just now
    long allocs = g_allocations.load();
    s.platform.reset_tick_reads();
    long calls = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kx::module_ca(s.module, &s.host, 0));
        ++calls;
    }
    state.counters["clock_reads"] = benchmark::Counter(double(s.platform.tick_reads()) / double(calls));
    state.counters["allocs"] = benchmark::Counter(double(g_allocations.load() - allocs) / double(calls));
}
BENCHMARK(ThrottledCa);

void SteadyWorkPass(benchmark::State& state) {
    Started s;
    long allocs = g_allocations.load();
    long passes = 0;
    for (auto _ : state) {
        s.platform.advance(1);
        kx::run_work_pass(s.module, &s.host);
        ++passes;
    }
    state.counters["allocs"] = benchmark::Counter(double(g_allocations.load() - allocs) / double(passes));
}
BENCHMARK(SteadyWorkPass);

}  // namespace
