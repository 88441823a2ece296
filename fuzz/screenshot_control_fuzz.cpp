// Feeds arbitrary screenshot control messages from the game server (request
// 'I', upload command 1, restart 'O') to a started module whose screen is
// scripted, running the screenshot scheduler between them, so that captures,
// encodings and deliveries meet hostile upload commands and restarts.
//
// Input: records of [what, length, bytes...]; what % 4 picks the message
// kind (or, for 3, only lets time pass), length bytes of text follow.
#include <cstdint>
#include <vector>

#include "fuzz_module.h"
#include "screenshot/capture.h"
#include "screenshot/slots.h"
#include "server/message_dispatch.h"
#include "support/fake_host.h"

namespace {

// The messages reach the screenshots, the capture, the generator that the
// scheduler reseeds, the link (uploads) and the handshake.
void reset(kx::fuzz::Rig& r) {
    static const kx::Mt19937 mt = r.m.mt;
    static const kx::HandshakeState handshake = r.m.handshake;
    static const kx::CaptureContext capture = r.m.capture;
    kx::fuzz::renew(r.m.screenshots);
    r.m.capture = capture;
    r.m.mt = mt;
    r.m.handshake = handshake;
    kx::fuzz::renew_link(r.m);
}

void run(kx::fuzz::Rig& r, const uint8_t* data, size_t size) {
    kx::Module& m = r.m;
    kx::FakePlatform& platform = r.platform;
    m.link.link_count = 1;
    m.screenshots.sequence = 10;
    r.host.rec().link_numbers[2] = 20;

    kx::FakePlatform::Surface surface = kx::FakePlatform::make_surface(48, 32, 32);
    for (size_t i = 0; i < surface.bytes.size(); ++i) surface.bytes[i] = uint8_t(i * 7);
    platform.set_surface(surface);
    platform.set_foreground(kx::ForegroundWindow{m.process_id, 0, 0, 48, 32, kx::kShowNormal});
    kx::open_surface(m);

    static const uint8_t kKinds[3] = {'I', 1, 'O'};
    size_t at = 0;
    for (int round = 0; round < 64 && at + 2 <= size; ++round) {
        const uint8_t what = data[at] % 4;
        const size_t length = data[at + 1] < size - at - 2 ? data[at + 1] : size - at - 2;
        at += 2;
        if (what < 3) {
            std::vector<uint8_t> message(1 + length + 1, 0);  // kind, text, the router's NUL
            message[0] = kKinds[what];
            for (size_t i = 0; i < length; ++i) message[1 + i] = data[at + i];
            kx::dispatch_server_message(m, r.host.record(), int(1 + length), message.data());
        }
        at += length;
        for (int pass = 0; pass < (what == 3 ? 8 : 2); ++pass) {
            platform.advance(400);
            kx::run_screenshot_slots(m, r.host.record(), platform.tick());
        }
    }
}

const kx::fuzz::Target kTarget{nullptr, reset, run};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return kx::fuzz::run_input(kTarget, data, size);
}
