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
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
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

// A game with no display surface that offers its own 1024 x 768 frame
// (host_capture) and calls ca every 16 ms with budget 0, while the player
// takes twenty kx_GetSs screenshots one after another (640 x 480, saved to
// disk), then two in a row, then one with kx_Sleep 500. The game reads its
// frame at once (argument 0) or hands it over a frame later, as a host
// reading a pixel buffer object does (argument 1). Each run is a child
// process that loads a copy of the built library of its own, so that the
// first screenshot finds the module and its memory as a freshly loaded game
// does. Counters: the longest ca call (wall and processor time) during the
// first screenshot after loading and during the later ones; the time from
// kx_GetSs to the frame's read and to the saved file, first and longest
// later; resident memory beyond the game's after start-up, after 1 and 20
// screenshots and the most during them; the two in a row and the one at
// kx_Sleep 500 until saved, with the longest ca's processor time at 500.
namespace frame_host {

constexpr int kFrameWidth = 1024, kFrameHeight = 768;
constexpr int kShots = 20;
std::vector<uint8_t> g_frame;  // the game's last frame, RGB, top row first
bool g_saved = false;          // the module printed that it saved a screenshot
int g_saves = 0;
bool g_hand_over = false;      // the game offers the hand-over
int g_frame_number = 0;        // frames the game has drawn
int g_read_back_of = -1;       // the frame whose read-back is under way
Clock::time_point g_read_at;   // when the pixels were last taken

void copy_frame(int x, int y, int width, int height, unsigned char* rgb) {
    // The bottom row of the rectangle first, as the contract wants.
    for (int row = 0; row < height; ++row) {
        const int frame_y = y + height - 1 - row;
        std::memcpy(rgb + size_t(row) * size_t(width) * 3,
                    g_frame.data() + (size_t(frame_y) * kFrameWidth + size_t(x)) * 3, size_t(width) * 3);
    }
}

void KX_CDECL read_frame(int x, int y, int width, int height, kx_word, kx_word, unsigned char* rgb) {
    g_read_at = Clock::now();
    copy_frame(x, y, width, height, rgb);
}

// As a host with a pixel buffer object: the read-back starts at the first
// ask, and its pixels can be had from the next frame on.
int KX_CDECL hand_over(int x, int y, int width, int height, kx_word, kx_word, unsigned char* rgb) {
    if (rgb == nullptr) {
        g_read_back_of = g_frame_number;
        g_read_at = Clock::now();
        return KX_FRAME_NOT_YET;
    }
    if (g_read_back_of < 0 || g_frame_number <= g_read_back_of) return KX_FRAME_NOT_YET;
    copy_frame(x, y, width, height, rgb);
    g_read_back_of = -1;
    return KX_FRAME_READY;
}

kx_word KX_CDECL capture(int code, ...) {
    switch (code) {
        case KX_CAP_READ_ROUTINE: return reinterpret_cast<kx_word>(&read_frame);
        case KX_CAP_WIDTH: return kFrameWidth;
        case KX_CAP_HEIGHT: return kFrameHeight;
        case KX_CAP_BEGIN: return 1;
        case KX_CAP_HANDOVER: return g_hand_over ? KX_CAP_HANDOVER_MAGIC : 0;
        case KX_CAP_HANDOVER_ROUTINE: return reinterpret_cast<kx_word>(&hand_over);
        default: return 0;
    }
}

void KX_CDECL print(const char* text, int) {
    if (std::strstr(text, "Screenshot saved to") != nullptr || std::strstr(text, "ERROR Creating") != nullptr) {
        g_saved = true;
        g_saves += 1;
    }
}

struct Figures {
    double startup_ms = 0;
    double idle_ms = 0;
    double longest_ms[2] = {};      // first screenshot, later ones
    double longest_cpu_ms[2] = {};
    double read_ms[2] = {};         // kx_GetSs to the frame's read: first, longest later
    double saved_ms[2] = {};        // kx_GetSs to the saved file
    double resident_mib[3] = {};    // beyond the game's: after start-up, 1 and 20 screenshots
    double peak_mib = 0;            // the most beyond the game's during the 20
    double two_in_a_row_s = 0;
    double sleep_500_s = 0;
    double sleep_500_longest_cpu_ms = 0;  // the longest ca's processor time at kx_Sleep 500
    int ok = 0;
};

double thread_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double resident_mib() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The child's whole game: returns what it measured.
Figures play(const std::string& library_path, const std::string& home) {
    Figures f;
    g_frame.resize(size_t(kFrameWidth) * kFrameHeight * 3);
    for (int y = 0; y < kFrameHeight; ++y) {
        for (int x = 0; x < kFrameWidth; ++x) {
            const auto p = window_pixel(x, y);
            std::memcpy(&g_frame[(size_t(y) * kFrameWidth + size_t(x)) * 3], p.data(), 3);
        }
    }
    unsetenv("DISPLAY");  // no display surface: the capture falls back to the game's frame
    const double game_mib = resident_mib();
    void* library = dlopen(library_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return f;
    auto ca = reinterpret_cast<kx_ca_fn>(dlsym(library, "ca"));
    auto cb = reinterpret_cast<kx_cb_fn>(dlsym(library, "cb"));
    if (ca == nullptr || cb == nullptr) return f;
    HostInterface host{};
    kx::bench::make_lean_host(host, (home + "/").c_str());
    host.host_print = print;
    host.host_capture = capture;
    struct Call {
        double wall_ms, cpu_ms;
    };
    auto frame = [&]() {
        const double c0 = thread_ms();
        const auto t0 = Clock::now();
        ca(&host, 0);
        const auto t1 = Clock::now();
        const Call call{std::chrono::duration<double, std::milli>(t1 - t0).count(), thread_ms() - c0};
        g_frame_number += 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
        return call;
    };
    auto post = [&](const std::string& line) {
        cb(&host, KX_CB_EVENT_CONSOLE, kx_word(line.size()), reinterpret_cast<kx_word>(line.c_str()), 0);
    };
    auto ms_since = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double, std::milli>(to - from).count();
    };
    // Start-up, then two seconds of play before any screenshot.
    f.startup_ms = frame().wall_ms;
    for (int i = 0; i < 120; ++i) f.idle_ms = std::max(f.idle_ms, frame().wall_ms);
    f.resident_mib[0] = resident_mib() - game_mib;
    for (int shot = 0; shot < kShots; ++shot) {
        const int k = shot == 0 ? 0 : 1;
        g_saved = false;
        post("kx_GetSs");
        const auto start = Clock::now();
        g_read_at = Clock::time_point{};
        while (!g_saved && Clock::now() - start < std::chrono::seconds(20)) {
            const Call call = frame();
            f.peak_mib = std::max(f.peak_mib, resident_mib() - game_mib);
            f.longest_ms[k] = std::max(f.longest_ms[k], call.wall_ms);
            f.longest_cpu_ms[k] = std::max(f.longest_cpu_ms[k], call.cpu_ms);
        }
        if (!g_saved) return f;
        f.saved_ms[k] = std::max(f.saved_ms[k], ms_since(start, Clock::now()));
        f.read_ms[k] = std::max(f.read_ms[k], ms_since(start, g_read_at));
        if (shot == 0) f.resident_mib[1] = resident_mib() - game_mib;
    }
    f.resident_mib[2] = resident_mib() - game_mib;
    double longest_cpu_ms = 0;
    auto until_saves = [&](int wanted) {
        const int before = g_saves;
        const auto start = Clock::now();
        longest_cpu_ms = 0;
        while (g_saves - before < wanted && Clock::now() - start < std::chrono::seconds(20)) {
            longest_cpu_ms = std::max(longest_cpu_ms, frame().cpu_ms);
        }
        return g_saves - before >= wanted ? std::chrono::duration<double>(Clock::now() - start).count() : -1.0;
    };
    post("kx_GetSs");
    post("kx_GetSs");
    f.two_in_a_row_s = until_saves(2);
    post("kx_Sleep 500");
    post("kx_GetSs");
    f.sleep_500_s = until_saves(1);
    f.sleep_500_longest_cpu_ms = longest_cpu_ms;
    f.ok = 1;
    return f;
}

}  // namespace frame_host

void FirstScreenshotFromHostFrame(benchmark::State& state) {
    namespace fs = std::filesystem;
    frame_host::g_hand_over = state.range(0) != 0;
    for (auto _ : state) {
        char pattern[] = "/tmp/kx_bench_XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            state.SkipWithError("cannot make a home directory");
            return;
        }
        const fs::path home = pattern;
        // A copy of its own: a module already loaded in this process would
        // answer dlopen with its used state.
        std::error_code error;
        fs::copy_file(KX_MODULE_PATH, home / "kxcl_copy.so", error);
        if (FILE* config = std::fopen((home / "kxcl.cfg").c_str(), "wb")) {
            std::fputs("KX_LAN 1\r\n", config);  // start-up looks up no master server name
            std::fclose(config);
        }
        int pipe_ends[2];
        if (error || pipe(pipe_ends) != 0) {
            fs::remove_all(home, error);
            state.SkipWithError("cannot prepare the child");
            return;
        }
        const pid_t child = fork();
        if (child == 0) {
            close(pipe_ends[0]);
            const frame_host::Figures f = frame_host::play((home / "kxcl_copy.so").string(), home.string());
            ssize_t written = write(pipe_ends[1], &f, sizeof f);
            _exit(written == ssize_t(sizeof f) ? 0 : 1);
        }
        close(pipe_ends[1]);
        frame_host::Figures f;
        const bool read_all = child > 0 && read(pipe_ends[0], &f, sizeof f) == ssize_t(sizeof f);
        close(pipe_ends[0]);
        if (child > 0) waitpid(child, nullptr, 0);
        fs::remove_all(home, error);
        if (!read_all || f.ok == 0) {
            state.SkipWithError("the child's screenshots were not saved");
            return;
        }
        state.counters["first_longest_ca_ms"] = f.longest_ms[0];
        state.counters["first_longest_ca_cpu_ms"] = f.longest_cpu_ms[0];
        state.counters["later_longest_ca_ms"] = f.longest_ms[1];
        state.counters["later_longest_ca_cpu_ms"] = f.longest_cpu_ms[1];
        state.counters["idle_longest_ca_ms"] = f.idle_ms;
        state.counters["startup_ca_ms"] = f.startup_ms;
        state.counters["first_read_ms"] = f.read_ms[0];
        state.counters["first_saved_ms"] = f.saved_ms[0];
        state.counters["later_read_ms"] = f.read_ms[1];
        state.counters["later_saved_ms"] = f.saved_ms[1];
        state.counters["rss_startup_mib"] = f.resident_mib[0];
        state.counters["rss_1_mib"] = f.resident_mib[1];
        state.counters["rss_20_mib"] = f.resident_mib[2];
        state.counters["rss_peak_mib"] = f.peak_mib;
        state.counters["two_in_a_row_s"] = f.two_in_a_row_s;
        state.counters["sleep_500_s"] = f.sleep_500_s;
        state.counters["sleep_500_longest_ca_cpu_ms"] = f.sleep_500_longest_cpu_ms;
    }
}
BENCHMARK(FirstScreenshotFromHostFrame)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
