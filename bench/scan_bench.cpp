// What the protection scans cost the game: a full module scan (every
// module file of this process digested), a full memory-pattern scan
// (every executable byte searched) and a full comparison of every module's
// code with its file (every code byte read twice) of the benchmark's own process, the
// reference host here, with the test cheat loaded into it, through a fresh
// copy of the built module on the real platform and a game frame loop of
// 60 frames a second. Counters: the longest ca call (wall and processor
// time) while each scan runs beside the longest of the same loop idle, the
// scan's seconds, bytes and findings. The goal is a longest ca call of at
// most 1 ms of scan work.
//
// HostilePatternFrames: a hostile server's 128 patterns of 56 bytes built
// to be slow (libc's most common code byte first, then 50 masked bytes, then
// five that do not match), searched over libc's code again and again; the
// longest ca call beside the longest idle one of the same game.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "kestrix/host.h"
#include "kestrix/shared_values.h"
#include "kxpeer/messages.h"
#include "kxpeer/scans.h"
#include "kxpeer/server_link.h"
#include "lean_host.h"
#include "support/module_copy.h"

namespace {

using Clock = std::chrono::steady_clock;
using kx::peer::Bytes;

std::vector<Bytes> g_sent;

void KX_CDECL send(int length, const void* data) {
    auto* p = static_cast<const uint8_t*>(data);
    g_sent.emplace_back(p, p + length);
}

double thread_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Frames {
    double wall_max = 0;
    double cpu_max = 0;
    int calls = 0;
    int wall_over_1ms = 0;  // calls that took longer than 1 ms
    int cpu_over_1ms = 0;
};

struct ScanGame {
    kx::test::ModuleCopy module;
    kx_ca_fn ca = module.symbol<kx_ca_fn>("ca");
    kx_cb_fn cb = module.symbol<kx_cb_fn>("cb");
    HostInterface host{};
    std::filesystem::path home = std::filesystem::temp_directory_path() / ("kx_scan_bench_" + std::to_string(::getpid()));
    kx::peer::VersionInfo version;
    kx::peer::ServerLink server{version};

    ScanGame() {
        std::filesystem::create_directories(home);
        kx::bench::make_lean_host(host, (home.string() + "/").c_str(), send);
    }
    ~ScanGame() {
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }
    // One frame of the game, with its ca call timed.
    void frame(Frames& f) {
        const double c0 = thread_ms();
        const auto t0 = Clock::now();
        ca(&host, 8);
        const auto t1 = Clock::now();
        const double cpu = thread_ms() - c0;
        const double wall = std::chrono::duration<double, std::milli>(t1 - t0).count();
        f.cpu_max = std::max(f.cpu_max, cpu);
        f.wall_max = std::max(f.wall_max, wall);
        f.calls += 1;
        f.wall_over_1ms += wall > 1.0;
        f.cpu_over_1ms += cpu > 1.0;
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    void deliver(const Bytes& message) {
        const Bytes frame = server.frame(message);
        cb(&host, KX_CB_EVENT_PACKET, kx_word(frame.size()), reinterpret_cast<kx_word>(frame.data()), 0);
    }
    std::vector<Bytes> received() {
        std::vector<Bytes> out;
        for (const Bytes& frame : g_sent) out.push_back(server.receive(frame).message);
        g_sent.clear();
        return out;
    }
};

// The scans every case runs, with the selector their answers carry.
struct NamedScan {
    const char* name;
    Bytes query;
    char selector;
};

std::vector<NamedScan> module_and_memory_scans() {
    return {{"modules", kx::peer::module_scan_query(), kx::shared::kScanModules},
            {"memory", kx::peer::memory_scan_query(), kx::shared::kScanMemory},
            {"code_diff", kx::peer::code_diff_query(), kx::shared::kScanCodeDiff}};
}

void ScanFrames(benchmark::State& state) {
    void* cheat = dlopen(KX_CHEAT_PATH, RTLD_NOW | RTLD_LOCAL);
    ScanGame game;
    if (!game.module.loaded() || game.ca == nullptr || cheat == nullptr) {
        state.SkipWithError(("cannot load the module or the cheat: " + game.module.error()).c_str());
        return;
    }
    std::ifstream file(KX_CHEAT_PATH, std::ios::binary);
    const Bytes cheat_file{std::istreambuf_iterator<char>(file), {}};
    const std::vector<kx::peer::ScanSignature> signatures = {
        kx::peer::digest_signature_of(1, cheat_file), kx::peer::name_signature(2, "kxcheat.so"),
        *kx::peer::pattern_signature_from_text(3, "C7 4B 58 ?? 48 45 41 54 21 5A 3F 91 6E 2D B8 05")};
    for (auto _ : state) {
        Frames idle;
        for (int i = 0; i < 60; ++i) game.frame(idle);  // start-up and joining the server
        idle = Frames{};
        for (int i = 0; i < 120; ++i) game.frame(idle);
        game.received();
        game.deliver(kx::peer::console_message("hello", false));
        for (int i = 0; i < 10; ++i) game.frame(idle);
        game.received();
        // The handshake's own screenshot is taken and sent before the scans.
        game.deliver(game.server.version());
        Frames handshake;
        for (int i = 0; i < 60 * 4; ++i) game.frame(handshake);
        game.received();
        // The module scan is asked for with the signatures: it goes before
        // the schedule's own and digests every file from cold.
        for (const Bytes& message : kx::peer::signature_messages(signatures, true)) game.deliver(message);
        state.counters["idle_longest_ca_ms"] = idle.wall_max;
        state.counters["idle_longest_ca_cpu_ms"] = idle.cpu_max;

        std::string label;
        for (const NamedScan& scan : module_and_memory_scans()) {
            game.deliver(scan.query);
            Frames during;
            const auto start = Clock::now();
            std::string result;
            int findings = 0;
            while (result.empty() && Clock::now() - start < std::chrono::seconds(300)) {
                game.frame(during);
                for (const Bytes& got : game.received()) {
                    if (const auto r = kx::peer::parse_scan_result(got); r && r->selector == scan.selector) result = r->text;
                    // The schedule's scans report under the same selectors.
                    if (const auto f = kx::peer::parse_scan_finding(got); f && f->selector == scan.selector) ++findings;
                }
            }
            if (result.empty()) {
                state.SkipWithError("a scan did not finish");
                return;
            }
            const std::string name = scan.name;
            state.counters[name + "_longest_ca_ms"] = during.wall_max;
            state.counters[name + "_longest_ca_cpu_ms"] = during.cpu_max;
            state.counters[name + "_seconds"] = std::chrono::duration<double>(Clock::now() - start).count();
            state.counters[name + "_finding_messages"] = findings;
            label += name + ": " + result + "; ";
        }
        state.SetLabel(label);
    }
}
BENCHMARK(ScanFrames)->Iterations(1)->Unit(benchmark::kSecond);

// The most frequent byte of libc's code as this process maps it.
uint8_t common_code_byte() {
    std::array<uint64_t, 256> counts{};
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    char line[512];
    while (maps != nullptr && std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long long from = 0, to = 0;
        char rights[5] = {};
        if (std::sscanf(line, "%llx-%llx %4s", &from, &to, rights) != 3 || std::strcmp(rights, "r-xp") != 0) continue;
        if (std::strstr(line, "/libc.so.6") == nullptr) continue;
        for (auto* at = reinterpret_cast<const uint8_t*>(from); at < reinterpret_cast<const uint8_t*>(to); ++at) {
            counts[*at] += 1;
        }
    }
    if (maps != nullptr) std::fclose(maps);
    return uint8_t(std::max_element(counts.begin(), counts.end()) - counts.begin());
}

void HostilePatternFrames(benchmark::State& state) {
    ScanGame game;
    if (!game.module.loaded() || game.ca == nullptr) {
        state.SkipWithError(("cannot load the module: " + game.module.error()).c_str());
        return;
    }
    const uint8_t first = common_code_byte();
    std::vector<kx::peer::ScanSignature> signatures;
    for (int i = 0; i < 128; ++i) {
        Bytes pattern(56, 0), mask(56, 0);
        pattern[0] = first;
        mask[0] = 0xFF;
        for (int k = 51; k < 56; ++k) {
            pattern[size_t(k)] = uint8_t(0xA5 ^ (i * 7 + k));
            mask[size_t(k)] = 0xFF;
        }
        signatures.push_back(kx::peer::pattern_signature(i + 1, pattern, mask, "libc.so.6"));
    }
    for (auto _ : state) {
        Frames idle;
        for (int i = 0; i < 60; ++i) game.frame(idle);  // start-up and joining the server
        game.deliver(kx::peer::console_message("hello", false));
        for (int i = 0; i < 10; ++i) game.frame(idle);
        game.deliver(game.server.version());
        for (int i = 0; i < 60 * 4; ++i) game.frame(idle);  // the handshake's screenshot
        game.received();
        idle = Frames{};
        for (int i = 0; i < 240; ++i) game.frame(idle);
        game.received();

        for (const Bytes& message : kx::peer::signature_messages(signatures, true)) game.deliver(message);
        // Eight scans waiting at all times, for ten seconds of the game.
        for (int i = 0; i < 8; ++i) game.deliver(kx::peer::memory_scan_query());
        Frames hostile;
        int finished = 0;
        uint64_t bytes = 0;
        for (int i = 0; i < 600; ++i) {
            game.frame(hostile);
            for (const Bytes& got : game.received()) {
                const auto r = kx::peer::parse_memory_scan_result(got);
                if (!r) continue;
                finished += 1;
                bytes += r->bytes;
                game.deliver(kx::peer::memory_scan_query());
            }
        }
        // Processor time is what the module spent; the wall clock also
        // counts whatever else the machine ran meanwhile.
        state.counters["idle_longest_ca_ms"] = idle.wall_max;
        state.counters["idle_longest_ca_cpu_ms"] = idle.cpu_max;
        state.counters["hostile_longest_ca_ms"] = hostile.wall_max;
        state.counters["hostile_longest_ca_cpu_ms"] = hostile.cpu_max;
        state.counters["hostile_calls"] = hostile.calls;
        state.counters["hostile_calls_over_1ms"] = hostile.wall_over_1ms;
        state.counters["hostile_calls_over_1ms_cpu"] = hostile.cpu_over_1ms;
        state.counters["hostile_scans_finished"] = finished;
        state.counters["hostile_bytes_searched"] = double(bytes);
        state.counters["ratio"] = idle.cpu_max > 0 ? hostile.cpu_max / idle.cpu_max : 0;
    }
}
BENCHMARK(HostilePatternFrames)->Iterations(1)->Unit(benchmark::kSecond);


// The reference for a scan's cost: the processor time to read() the bytes
// it covers, 64 KiB at a time, measured in the same process after the
// scans (so from the page cache and with the file's pages filled, where
// the scan met them first). For the module scan the distinct files of the
// process's file-backed executable mappings, each at most the digest's
// bound (a larger file is told by its size, not read); for the memory scan
// the executable, not writable, file-backed mappings, read through
// /proc/self/mem as the module reads execute-only code.
struct ReadReference {
    double bytes = 0;
    double cpu_ms = 0;
};

constexpr uint64_t kDigestBoundBytes = uint64_t(256) << 20;  // kMaxDigestFileBytes (docs/protocol.md)

struct CodeMapping {
    uint64_t from = 0, to = 0;
    std::string path;
};

std::vector<CodeMapping> code_mappings() {
    std::vector<CodeMapping> out;
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    char line[4096];
    while (maps != nullptr && std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long long from = 0, to = 0;
        char rights[5] = {};
        int path_at = 0;
        if (std::sscanf(line, "%llx-%llx %4s %*s %*s %*s %n", &from, &to, rights, &path_at) < 3 || path_at == 0) continue;
        std::string path = line + path_at;
        while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
        if (rights[2] != 'x' || rights[1] == 'w' || path.empty() || path[0] != '/') continue;
        out.push_back({from, to, path});
    }
    if (maps != nullptr) std::fclose(maps);
    return out;
}

ReadReference read_module_files() {
    std::vector<std::string> paths;
    for (const CodeMapping& m : code_mappings()) paths.push_back(m.path);
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    ReadReference r;
    std::vector<char> buffer(64 * 1024);
    const double c0 = thread_ms();
    for (const std::string& path : paths) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const off_t size = ::lseek(fd, 0, SEEK_END);
        ::lseek(fd, 0, SEEK_SET);
        if (size > 0 && uint64_t(size) <= kDigestBoundBytes) {
            ssize_t got = 0;
            while ((got = ::read(fd, buffer.data(), buffer.size())) > 0) r.bytes += double(got);
        }
        ::close(fd);
    }
    r.cpu_ms = thread_ms() - c0;
    return r;
}

ReadReference read_code_mappings() {
    ReadReference r;
    std::vector<char> buffer(64 * 1024);
    const std::vector<CodeMapping> mappings = code_mappings();
    const int fd = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return r;
    const double c0 = thread_ms();
    for (const CodeMapping& m : mappings) {
        for (uint64_t at = m.from; at < m.to;) {
            const size_t n = size_t(std::min<uint64_t>(buffer.size(), m.to - at));
            const ssize_t got = ::pread(fd, buffer.data(), n, off_t(at));
            if (got <= 0) break;
            r.bytes += double(got);
            at += uint64_t(got);
        }
    }
    r.cpu_ms = thread_ms() - c0;
    ::close(fd);
    return r;
}

// ScanScale/<libraries>/<MiB mapped>: a big game's process. Copies of the
// test cheat stand for the game's libraries (loaded through the loader), and
// a sparse file mapped executable (no disk filled) for large mapped code.
// The module scan (every file digested, from cold) and the memory-pattern
// scan run with ca called back to back, so that the total is the scan's
// own work: the longest ca call's processor time (the longest slice), the
// calls that did scan work (slices) and their processor time, and the
// seconds until the answer; each scan's ratio is its slices' processor time
// over the time to read() the same bytes (ReadReference).
void ScanScale(benchmark::State& state) {
    const int libraries = int(state.range(0));
    const int64_t mapped_mib = state.range(1);
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kx_scan_scale_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::vector<void*> handles;
    for (int i = 0; i < libraries; ++i) {
        const std::filesystem::path copy = folder / ("libgame" + std::to_string(i) + ".so");
        std::filesystem::copy_file(KX_CHEAT_PATH, copy, std::filesystem::copy_options::overwrite_existing);
        if (void* handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL)) handles.push_back(handle);
    }
    void* mapping = MAP_FAILED;
    const size_t mapped_bytes = size_t(mapped_mib) << 20;
    if (mapped_bytes > 0) {
        const std::filesystem::path data = folder / "pack.bin";
        const int fd = ::open(data.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0 && ::ftruncate(fd, off_t(mapped_bytes)) == 0) {
            mapping = ::mmap(nullptr, mapped_bytes, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0);
        }
        if (fd >= 0) ::close(fd);
    }
    const auto cleanup = [&] {
        if (mapping != MAP_FAILED) ::munmap(mapping, mapped_bytes);
        for (void* handle : handles) dlclose(handle);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    };
    if (int(handles.size()) != libraries || (mapped_bytes > 0 && mapping == MAP_FAILED)) {
        cleanup();
        state.SkipWithError("cannot load the libraries or map the file");
        return;
    }
    {
        ScanGame game;
        if (!game.module.loaded() || game.ca == nullptr) {
            state.SkipWithError(("cannot load the module: " + game.module.error()).c_str());
            cleanup();
            return;
        }
        std::ifstream file(KX_CHEAT_PATH, std::ios::binary);
        const Bytes cheat_file{std::istreambuf_iterator<char>(file), {}};
        const std::vector<kx::peer::ScanSignature> signatures = {
            kx::peer::digest_signature_of(1, cheat_file),
            *kx::peer::pattern_signature_from_text(3, "C7 4B 58 ?? 48 45 41 54 21 5A 3F 91 6E 2D B8 05")};
        for (auto _ : state) {
            Frames idle;
            for (int i = 0; i < 60; ++i) game.frame(idle);
            game.deliver(kx::peer::console_message("hello", false));
            for (int i = 0; i < 10; ++i) game.frame(idle);
            game.deliver(game.server.version());
            for (int i = 0; i < 60 * 4; ++i) game.frame(idle);
            game.received();
            for (const Bytes& message : kx::peer::signature_messages(signatures, true)) game.deliver(message);
            std::string label;
            for (const NamedScan& scan : module_and_memory_scans()) {
                game.deliver(scan.query);
                double longest = 0, total = 0, slices_cpu = 0;
                int calls = 0, slices = 0;
                std::string result;
                const auto start = Clock::now();
                while (result.empty() && Clock::now() - start < std::chrono::seconds(600)) {
                    const double c0 = thread_ms();
                    game.ca(&game.host, 8);
                    const double cpu = thread_ms() - c0;
                    longest = std::max(longest, cpu);
                    total += cpu;
                    calls += 1;
                    // A call that did scan work, as against one that found
                    // nothing to do (the answer waits for the next work pass,
                    // the pattern search for the next minute's allowance).
                    if (cpu > 0.02) {
                        slices += 1;
                        slices_cpu += cpu;
                    }
                    for (const Bytes& got : game.received()) {
                        if (const auto r = kx::peer::parse_scan_result(got); r && r->selector == scan.selector) {
                            result = r->text;
                        }
                    }
                }
                if (result.empty()) {
                    state.SkipWithError("a scan did not finish");
                    break;
                }
                const std::string name = scan.name;
                state.counters[name + "_longest_ca_cpu_ms"] = longest;
                state.counters[name + "_cpu_seconds"] = total / 1000;
                state.counters[name + "_calls"] = calls;
                state.counters[name + "_slices"] = slices;
                state.counters[name + "_slices_cpu_seconds"] = slices_cpu / 1000;
                state.counters[name + "_seconds"] = std::chrono::duration<double>(Clock::now() - start).count();
                label += name + ": " + result + "; ";
            }
            const ReadReference files = read_module_files();
            const ReadReference code = read_code_mappings();
            state.counters["modules_read_bytes"] = files.bytes;
            state.counters["modules_read_cpu_seconds"] = files.cpu_ms / 1000;
            state.counters["memory_read_bytes"] = code.bytes;
            state.counters["memory_read_cpu_seconds"] = code.cpu_ms / 1000;
            if (files.cpu_ms > 0) {
                state.counters["modules_ratio"] = state.counters["modules_slices_cpu_seconds"] * 1000 / files.cpu_ms;
            }
            if (code.cpu_ms > 0) {
                state.counters["memory_ratio"] = state.counters["memory_slices_cpu_seconds"] * 1000 / code.cpu_ms;
            }
            state.counters["idle_longest_ca_cpu_ms"] = idle.cpu_max;
            state.SetLabel(label);
        }
    }
    cleanup();
}
BENCHMARK(ScanScale)
    ->Args({20, 0})
    ->Args({200, 0})
    ->Args({1000, 0})
    ->Args({20, 100})
    ->Args({20, 1024})
    ->Args({20, 4096})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
