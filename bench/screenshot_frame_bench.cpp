// The longest single ca call of a game frame while the module takes a
// server screenshot (capture from the X11 screen, composition, encoding,
// delivery of every piece), through the built library on the real
// platform. Needs a display: scripts/bench_screenshot.sh runs it under an
// Xvfb of its own. The reference is the longest ca call of the same game
// with no screenshot going on. Counters: longest ca call (wall and processor
// time) while the first screenshot after loading is taken and delivered
// (with the version handshake's own screenshot) and while a later one is.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kestrix/host.h"
#include "kxpeer/messages.h"
#include "kxpeer/screenshot_receiver.h"
#include "kxpeer/server_link.h"
#include "lean_host.h"
#include "support/x11_window.h"

namespace {

using Clock = std::chrono::steady_clock;
using kx::peer::Bytes;

std::vector<Bytes> g_sent;  // what the module handed to the game's connection

void KX_CDECL send(int length, const void* data) {
    auto* p = static_cast<const uint8_t*>(data);
    g_sent.emplace_back(p, p + length);
}

// A game frame loop at 60 frames a second around the loaded module.
struct Game {
    void* library = nullptr;
    kx_ca_fn ca = nullptr;
    kx_cb_fn cb = nullptr;
    HostInterface host{};
    std::string home;

    bool load() {
        library = dlopen(KX_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return false;
        ca = reinterpret_cast<kx_ca_fn>(dlsym(library, "ca"));
        cb = reinterpret_cast<kx_cb_fn>(dlsym(library, "cb"));
        home = (std::filesystem::temp_directory_path() / ("kx_bench_" + std::to_string(getpid()))).string();
        std::filesystem::create_directories(home);
        kx::bench::make_lean_host(host, (home + "/").c_str(), send);
        return ca != nullptr && cb != nullptr;
    }
    ~Game() {
        if (!home.empty()) std::filesystem::remove_all(home);
        // The module stays loaded: its process-wide state outlives the game here.
    }
    void deliver(const Bytes& frame) {
        cb(&host, KX_CB_EVENT_PACKET, kx_word(frame.size()), reinterpret_cast<kx_word>(frame.data()), 0);
    }
    // One frame; returns how long ca took, and in cpu_ms the processor time
    // it used (the wall time also counts other load on the machine).
    double frame_ms(double* cpu_ms = nullptr) {
        const double c0 = thread_ms();
        const auto t0 = Clock::now();
        ca(&host, 8);
        const auto t1 = Clock::now();
        if (cpu_ms != nullptr) *cpu_ms = thread_ms() - c0;
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
        return std::chrono::duration<double, std::milli>(t1 - t0).count();
    }
    static double thread_ms() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    }
};

Game g_game;  // ca binds the module to one host record for the process

std::array<uint8_t, 3> window_pixel(int x, int y) {
    const bool dark = (x / 48 + y / 48) % 2 == 0;
    return {uint8_t(dark ? 60 : 90 + x % 7), uint8_t(120 + y / 4), uint8_t(dark ? 200 : 150)};
}

void ScreenshotFrames(benchmark::State& state) {
    kx::test::X11TestWindow window(100, 80, 640, 480, window_pixel, uint32_t(getpid()));
    if (!window.error().empty()) {
        state.SkipWithError(("needs a display (scripts/bench_screenshot.sh): " + window.error()).c_str());
        return;
    }
    if (g_game.library == nullptr && !g_game.load()) {
        state.SkipWithError("cannot load " KX_MODULE_PATH);
        return;
    }
    kx::peer::VersionInfo version;
    version.link_numbers = {48151, 62342, 1234567, 0x00C0FFEE};
    kx::peer::ServerLink server(version);
    kx::peer::ScreenshotReceiver receiver;
    auto take_sent = [&] {
        for (const Bytes& frame : g_sent) receiver.take(server.receive(frame).message);
        g_sent.clear();
    };

    for (auto _ : state) {
        // The game before any screenshot: start-up and joining the server,
        // then two seconds of play as the reference.
        for (int i = 0; i < 60; ++i) g_game.frame_ms();
        double idle_max = 0;
        for (int i = 0; i < 120; ++i) idle_max = std::max(idle_max, g_game.frame_ms());
        take_sent();
        g_game.deliver(server.frame(kx::peer::console_message("hello", false)));  // the server learns the session
        for (int i = 0; i < 10; ++i) g_game.frame_ms();
        take_sent();
        // The version message arms screenshots; the server then asks for one.
        g_game.deliver(server.frame(server.version()));
        for (int i = 0; i < 10; ++i) g_game.frame_ms();
        take_sent();
        // Two requests: the first screenshot after the module loaded works in
        // fresh memory; the second reuses it, as every later one does.
        const char kinds[2] = {'A', 'B'};
        const char* names[2] = {"first", "later"};
        for (int shot = 0; shot < 2; ++shot) {
            receiver.await_upload(shot + 1);
            g_game.deliver(server.frame(kx::peer::screenshot_request(
                kx::peer::screenshot_flag(version.link_numbers[2], true), shot + 1, {320, 240, 50, 50, 1})));
            double wall_max = 0, cpu_max = 0;
            const auto start = Clock::now();
            const kx::peer::Upload* upload = nullptr;
            while (Clock::now() - start < std::chrono::seconds(180)) {
                double cpu = 0;
                wall_max = std::max(wall_max, g_game.frame_ms(&cpu));
                cpu_max = std::max(cpu_max, cpu);
                take_sent();
                upload = receiver.upload(kinds[shot]);
                if (upload != nullptr && upload->complete()) break;
            }
            if (upload == nullptr || !upload->digest_ok()) {
                state.SkipWithError("the screenshot did not arrive whole");
                return;
            }
            state.counters[std::string(names[shot]) + "_longest_ca_ms"] = wall_max;
            state.counters[std::string(names[shot]) + "_longest_ca_cpu_ms"] = cpu_max;
            state.counters[std::string(names[shot]) + "_seconds"] =
                std::chrono::duration<double>(Clock::now() - start).count();
            state.counters["file_bytes"] = double(upload->header.length);
        }
        state.counters["idle_longest_ca_ms"] = idle_max;
    }
}
BENCHMARK(ScreenshotFrames)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
