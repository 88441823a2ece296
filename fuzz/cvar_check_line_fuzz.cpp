// Feeds arbitrary text to the cvar check list: as one line, as a 'K'
// message to a list still arriving and to a complete one, then evaluates
// and lists whatever was added.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_module.h"
#include "host/callbacks.h"
#include "host/entry.h"
#include "host/module.h"
#include "platform/fake/fake_platform.h"
#include "server/cvar_checks.h"
#include "support/fake_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::fuzz::StartedModule started(false);  // files may go nowhere but the home
    kx::Module& m = started.m;
    kx::test::FakeHost& host = started.host;
    host.cvars["a"] = "1.5";
    host.cvars["b"] = "\"some TEXT\"";
    started.begin();
    m.handshake.seen = true;

    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string line = text;
    kx::add_cvar_check(m, line.data());
    std::string message = text;
    kx::receive_cvar_checks(m, host.record(), message.data());
    m.cvar_checks.progress = -1;
    message = text;
    kx::receive_cvar_checks(m, host.record(), message.data());
    for (uint32_t i = 0; i < 4; ++i) kx::evaluate_next_cvar_check(m, host.record(), 100000 + i * 11000);
    kx::show_cvar_checks(m, host.record(), 2);
    return 0;
}
