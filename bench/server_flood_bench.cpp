// What one hostile client costs a game server through the built server SDK
// (libkxserver, its C API): a frame in which a client with no module sends
// one 16 KiB payload's worth of package requests (630) for a 1 MiB
// package, against the named reference, one honest client's frame (one
// cvar value in, the frame, the payloads out). Each attack frame starts a
// new minute, so every per-minute budget is full: the worst frame.
// Run: build/release/bench/kx_bench --benchmark_filter=Server
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "kestrix/server.h"
#include "kestrix/shared_values.h"
#include "kxpeer/update.h"
#include "kxpeer/wire.h"

namespace {

using kx::peer::Bytes;

constexpr uint32_t kSession = 0x5EED;

Bytes text(const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

struct Server {
    explicit Server(int agent_version = 0) {
        folder = std::filesystem::temp_directory_path() / "kx_server_flood_bench";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / kx::peer::package_file_name({'a', 'l', 132}), std::ios::binary) << std::string(1 << 20, 'x');
        packages = folder.string();
        kx_server_settings s;
        kx_server_default_settings(&s);
        s.max_clients = 4;
        s.package_folder = packages.c_str();
        s.scan_period_ms = 0;
        s.agent_version = agent_version;  // its packages are read at once
        kx_server_create(&s, &server);
        kx_server_set_rules(server, "com_maxfps in 30 125\n", nullptr);
        kx_server_client_entered(server, 0, "Client", "10.0.0.2");
        kx_server_frame(server, now);
        Bytes answer{kx::shared::kIdentifierAnswerKind};
        for (int i = 0; i < 4; ++i) answer.push_back(uint8_t(kSession >> (8 * i)));
        answer.push_back('P');
        answer.push_back(0);
        const Bytes frame = kx::peer::plain_frame(kSession, answer);
        kx_server_client_payload(server, 0, frame.data(), frame.size());
        drain();
    }
    ~Server() {
        kx_server_destroy(server);
        std::filesystem::remove_all(folder);
    }
    void drain() {
        unsigned char buffer[KX_SERVER_MAX_PAYLOAD];
        size_t size = 0;
        int slot = 0;
        while (kx_server_next_payload(server, &slot, buffer, sizeof buffer, &size) == KX_SERVER_OK) {
            benchmark::DoNotOptimize(buffer[0]);
        }
        kx_server_event event;
        while (kx_server_next_event(server, &event) == KX_SERVER_OK) benchmark::DoNotOptimize(event.kind);
    }

    std::filesystem::path folder;
    std::string packages;
    kx_server* server = nullptr;
    uint64_t now = 1000;
};

void ServerHonestFrame(benchmark::State& state) {
    Server s;
    const Bytes value = kx::peer::plain_frame(kSession, text("Mr_gamma = \"1\""));
    for (auto _ : state) {
        kx_server_client_payload(s.server, 0, value.data(), value.size());
        kx_server_frame(s.server, s.now += 50);
        s.drain();
    }
}
BENCHMARK(ServerHonestFrame);

void ServerFloodFrame(benchmark::State& state) {
    Server s;
    const Bytes request = kx::peer::plain_frame(kSession, text("El 132 131"));
    for (auto _ : state) {
        // 630 requests of 26 bytes: the 16 KiB payload of the attack.
        for (int i = 0; i < 630; ++i) kx_server_client_payload(s.server, 0, request.data(), request.size());
        kx_server_frame(s.server, s.now += 60001);
        s.drain();
    }
}
BENCHMARK(ServerFloodFrame)->Unit(benchmark::kMicrosecond);

// The frame of the first request for a package no client asked for before:
// the 1 MiB file read and its announcement (MD5) made in that frame, unless
// the package is the wanted agent's, which the server reads at start.
void first_request(benchmark::State& state, int agent_version) {
    const Bytes request = kx::peer::plain_frame(kSession, text("El 132 131"));
    for (auto _ : state) {
        state.PauseTiming();
        auto s = std::make_unique<Server>(agent_version);
        state.ResumeTiming();
        kx_server_client_payload(s->server, 0, request.data(), request.size());
        kx_server_frame(s->server, s->now += 50);
        s->drain();
        state.PauseTiming();
        s.reset();
        state.ResumeTiming();
    }
}
void ServerFirstRequestFrame(benchmark::State& state) { first_request(state, 0); }
void ServerFirstRequestFramePreloaded(benchmark::State& state) { first_request(state, 132); }
// Each iteration sets up a server and writes its package: a fixed count.
BENCHMARK(ServerFirstRequestFrame)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(ServerFirstRequestFramePreloaded)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
