// Feeds arbitrary text to the cvar check list: as one line, as a 'K'
// message to a list still arriving and to a complete one, then evaluates
// and lists whatever was added.
#include <cstdint>
#include <string>

#include "fuzz_module.h"
#include "server/cvar_checks.h"

namespace {

void prepare(kx::fuzz::Rig& r) {
    r.host.cvars["a"] = "1.5";
    r.host.cvars["b"] = "\"some TEXT\"";
}

// The text reaches the check list, the handshake (a list asked for again)
// and the link (violation reports).
void reset(kx::fuzz::Rig& r) {
    static const kx::HandshakeState handshake = r.m.handshake;
    kx::fuzz::renew(r.m.cvar_checks);
    r.m.handshake = handshake;
    kx::fuzz::renew_link(r.m);
}

void run(kx::fuzz::Rig& r, const uint8_t* data, size_t size) {
    r.m.handshake.seen = true;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string line = text;
    kx::add_cvar_check(r.m, line.data());
    std::string message = text;
    kx::receive_cvar_checks(r.m, r.host.record(), message.data());
    r.m.cvar_checks.progress = -1;
    message = text;
    kx::receive_cvar_checks(r.m, r.host.record(), message.data());
    for (uint32_t i = 0; i < 4; ++i) kx::evaluate_next_cvar_check(r.m, r.host.record(), 100000 + i * 11000);
    kx::show_cvar_checks(r.m, r.host.record(), 2);
}

const kx::fuzz::Target kTarget{prepare, reset, run};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return kx::fuzz::run_input(kTarget, data, size);
}
