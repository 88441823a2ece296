// The server SDK's engine fed what a hostile client sends: payloads through
// kx_server_client_payload, raw or as plain frames under the session the
// client gave in its identifier answer, with frames of the game in between.
// Each input is a list of [mode byte][length, 2 bytes LE][bytes]. Whatever
// comes, the engine must not crash, and what it does for one client stays
// within its bounds: log lines per minute, payloads queued.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "kestrix/server.h"
#include "kestrix/shared_values.h"
#include "kxpeer/update.h"
#include "raw_frames.h"

namespace {

constexpr uint32_t kSession = 0x12345678;
constexpr int kSlot = 1;

void require(bool condition, const char* what) {
    if (!condition) {
        __builtin_printf("server_payload: %s\n", what);
        std::abort();
    }
}

// One server per process, with a package to serve and rules to judge by.
kx_server* server() {
    static kx_server* made = [] {
        const std::filesystem::path folder = std::filesystem::temp_directory_path() / "kx_server_payload_fuzz";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / kx::peer::package_file_name({'a', 'l', 132}), std::ios::binary) << std::string(5000, 'p');
        static const std::string packages = folder.string();
        kx_server_settings s;
        kx_server_default_settings(&s);
        s.max_clients = 2;
        s.package_folder = packages.c_str();
        s.kick_on_violation = 1;
        kx_server* created = nullptr;
        require(kx_server_create(&s, &created) == KX_SERVER_OK, "create");
        require(kx_server_set_rules(created, "com_maxfps in 30 125\nname exclude CHEAT\n", nullptr) == KX_SERVER_OK,
                "rules");
        return created;
    }();
    return made;
}

uint64_t now = 1000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx_server* srv = server();
    require(kx_server_client_entered(srv, kSlot, "Fuzz", "10.0.0.1") == KX_SERVER_OK, "entered");
    kx_server_frame(srv, now += 100);
    kx::peer::Bytes answer{kx::shared::kIdentifierAnswerKind, 0x78, 0x56, 0x34, 0x12, 'P', 0};
    const kx::peer::Bytes identifier = kx::fuzz::raw_plain_frame(kSession, answer);
    kx_server_client_payload(srv, kSlot, identifier.data(), identifier.size());

    size_t at = 0, minutes = 1;
    while (at + 3 <= size) {
        const uint8_t mode = data[at];
        const size_t length = std::min<size_t>(size_t(data[at + 1]) | size_t(data[at + 2]) << 8, size - at - 3);
        const kx::peer::Bytes body(data + at + 3, data + at + 3 + length);
        at += 3 + length;
        kx::peer::Bytes payload;
        switch (mode % 4) {
            case 0: payload = body; break;
            case 1: payload = kx::fuzz::raw_plain_frame(kSession, body); break;
            case 2: payload = kx::fuzz::raw_plain_frame(kSession ^ mode, body); break;
            default: payload = kx::fuzz::raw_enciphered_frame("not the key", body); break;
        }
        kx_server_client_payload(srv, kSlot, payload.data(), payload.size());
        if (mode & 0x80) {
            kx_server_frame(srv, now += (mode & 0x40) ? 61000 : 50);
            minutes += (mode & 0x40) ? 1 : 0;
        }
    }
    kx_server_frame(srv, now += 50);

    int lines = 0, payloads = 0;
    kx_server_event event;
    while (kx_server_next_event(srv, &event) == KX_SERVER_OK) lines += event.kind == KX_SERVER_EVENT_LOG && event.slot == kSlot;
    unsigned char buffer[KX_SERVER_MAX_PAYLOAD];
    size_t got = 0;
    while (kx_server_next_payload_for(srv, kSlot, buffer, sizeof buffer, &got) == KX_SERVER_OK) ++payloads;
    // A minute's lines and their summary, per minute the input let pass,
    // and the line that the client entered.
    require(size_t(lines) <= minutes * 61 + 1, "log lines beyond the bound");
    require(payloads <= 512, "payloads beyond the queue's bound");
    kx_server_client_left(srv, kSlot);
    while (kx_server_next_event(srv, &event) == KX_SERVER_OK) {
    }
    return 0;
}
