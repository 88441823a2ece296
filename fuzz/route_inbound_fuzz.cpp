// Feeds arbitrary packets to the inbound router of a started module. The
// first byte chooses how the rest arrives: as a raw packet, inside a plain
// frame of the right session, or inside an enciphered frame with the live
// key, so that the dispatcher and every handler see hostile messages. A
// packet reaches every part of the module, so each input gets a module of
// its own.
#include <cstdint>
#include <cstdio>

#include "fuzz_module.h"
#include "kxpeer/wire.h"
#include "raw_frames.h"
#include "server/inbound.h"
#include "server/link_key.h"

namespace {

void run(kx::fuzz::Rig& r, const uint8_t* data, size_t size) {
    if (size == 0) return;
    kx::Module& m = r.m;
    m.handshake.server_version = 1092;
    std::snprintf(m.handshake.assigned_id, sizeof m.handshake.assigned_id, "%s", "abc");
    const kx::peer::LinkNumbers numbers{1, 2, 3, 4};
    for (int i = 0; i < 4; ++i) r.host.rec().link_numbers[i] = numbers[size_t(i)];
    kx::make_link_key(m, r.host.record());

    const kx::peer::Bytes body(data + 1, data + size);
    kx::peer::Bytes packet;
    switch (data[0] % 3) {
        case 0: packet = body; break;
        case 1: packet = kx::fuzz::raw_plain_frame(m.session_id, body); break;
        default: packet = kx::fuzz::raw_enciphered_frame(kx::peer::derive_link_key(numbers), body); break;
    }
    kx::route_inbound(m, r.host.record(), static_cast<int>(packet.size()), packet.data());
}

const kx::fuzz::Target kTarget{nullptr, nullptr, run};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return kx::fuzz::run_input(kTarget, data, size);
}
