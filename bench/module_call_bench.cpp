// The built module (kxcl.so) loaded with dlopen as a game loads it, on the
// real platform: a ca call that the throttle stops, beside cb 17, the
// cheapest export call there is. The host is lean (its address service only
// copies its text), so the figures are the module's. The "allocs" counter is
// heap allocations per call anywhere in the process and must stay 0.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "kestrix/host.h"
#include "lean_host.h"
#include "thread_clock.h"

// The module carries its own C++ runtime, so replacing operator new here
// would not see its allocations: count at malloc, which it shares with the
// process. glibc's own entry points do the work.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);
}

namespace {
std::atomic<long> g_mallocs{0};
}  // namespace

extern "C" void* malloc(size_t size) noexcept {
    g_mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) noexcept {
    g_mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* p, size_t size) noexcept {
    g_mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
extern "C" void* aligned_alloc(size_t alignment, size_t size) noexcept {
    g_mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}
extern "C" int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
    g_mallocs.fetch_add(1, std::memory_order_relaxed);
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
extern "C" void free(void* p) noexcept { __libc_free(p); }

namespace {

namespace fs = std::filesystem;

// One module per process, started once on a host that is on a game server,
// with a home directory of its own that is removed at exit.
struct LoadedModule {
    void* library = nullptr;
    kx_ca_fn ca = nullptr;
    kx_cb_fn cb = nullptr;
    HostInterface host{};
    fs::path home;
    std::string error;

    LoadedModule() {
        char pattern[] = "/tmp/kx_bench_XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            error = "cannot make a home directory";
            return;
        }
        home = pattern;
        // LAN mode: start-up looks up no master server name. The longest
        // interval: a full cycle (one on the first call, then one every
        // 500 ms) falls among the throttled calls as rarely as it can.
        if (std::FILE* config = std::fopen((home / "kxcl.cfg").c_str(), "wb")) {
            std::fputs("KX_LAN 1\r\nkx_Sleep 500\r\n", config);
            std::fclose(config);
        }
        // KX_BENCH_MODULE names another build to compare, say one from main.
        const char* path = std::getenv("KX_BENCH_MODULE");
        library = dlopen(path != nullptr && path[0] != '\0' ? path : KX_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            error = dlerror();
            return;
        }
        ca = reinterpret_cast<kx_ca_fn>(dlsym(library, "ca"));
        cb = reinterpret_cast<kx_cb_fn>(dlsym(library, "cb"));
        if (ca == nullptr || cb == nullptr) {
            error = "ca or cb not exported";
            return;
        }
        kx::bench::make_lean_host(host, (home.string() + "/").c_str());
        if (ca(&host, 0) != nullptr) error = "start-up failed";
    }
    ~LoadedModule() {
        std::error_code ignored;
        if (!home.empty()) fs::remove_all(home, ignored);
    }
};

LoadedModule& loaded() {
    static LoadedModule module;
    static const bool warm = [] {
        for (int i = 0; i < 8 && module.error.empty(); ++i) module.ca(&module.host, 0);  // past the first server watch
        return true;
    }();
    (void)warm;
    return module;
}

void ThrottledCaThroughLibrary(benchmark::State& state) {
    LoadedModule& m = loaded();
    if (!m.error.empty()) {
        state.SkipWithError(m.error.c_str());
        return;
    }
    const long mallocs = g_mallocs.load();
    long calls = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.ca(&m.host, 0));
        ++calls;
    }
    state.counters["allocs"] = benchmark::Counter(double(g_mallocs.load() - mallocs) / double(calls));
}
BENCHMARK(ThrottledCaThroughLibrary);

void VersionCbThroughLibrary(benchmark::State& state) {
    LoadedModule& m = loaded();
    if (!m.error.empty()) {
        state.SkipWithError(m.error.c_str());
        return;
    }
    const long mallocs = g_mallocs.load();
    long calls = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.cb(&m.host, KX_CB_VERSION, 0, 0, 0));
        ++calls;
    }
    state.counters["allocs"] = benchmark::Counter(double(g_mallocs.load() - mallocs) / double(calls));
}
BENCHMARK(VersionCbThroughLibrary);

// The two calls in alternating batches, so that both see the same machine:
// on a shared machine the speed of a core changes from one second to the
// next, and the ratio of two separate runs moves with it. Counters:
// nanoseconds of thread CPU time per call of each, their ratio, and heap
// allocations per call. The host's address service is the one given.
void throttled_beside_cb17(benchmark::State& state, kx_host_service_fn service) {
    constexpr int kBatch = 20000;  // the clock read costs far less than a batch
    LoadedModule& m = loaded();
    if (!m.error.empty()) {
        state.SkipWithError(m.error.c_str());
        return;
    }
    m.host.host_service = service;  // the same address text: no change of server
    const long mallocs = g_mallocs.load();
    double ca_seconds = 0, cb_seconds = 0;
    long batches = 0;
    for (auto _ : state) {
        const double t0 = kx::bench::thread_seconds();
        for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(m.ca(&m.host, 0));
        const double t1 = kx::bench::thread_seconds();
        for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(m.cb(&m.host, KX_CB_VERSION, 0, 0, 0));
        const double t2 = kx::bench::thread_seconds();
        ca_seconds += t1 - t0;
        cb_seconds += t2 - t1;
        ++batches;
    }
    m.host.host_service = kx::bench::lean_service;
    const long allocations = g_mallocs.load() - mallocs;  // before the counters allocate
    const double calls = double(batches) * kBatch;
    state.counters["ca_ns"] = ca_seconds / calls * 1e9;
    state.counters["cb17_ns"] = cb_seconds / calls * 1e9;
    state.counters["ratio"] = ca_seconds / cb_seconds;
    state.counters["allocs"] = double(allocations) / (2 * calls);
}

// The lean host: its service copies a text it knows.
void ThrottledCaBesideCb17(benchmark::State& state) { throttled_beside_cb17(state, kx::bench::lean_service); }
BENCHMARK(ThrottledCaBesideCb17);

// A host whose service is a switch with a memcpy of the text and its length.
void ThrottledCaBesideCb17SwitchHost(benchmark::State& state) {
    throttled_beside_cb17(state, kx::bench::switch_service);
}
BENCHMARK(ThrottledCaBesideCb17SwitchHost);

}  // namespace
