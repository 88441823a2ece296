// Feeds arbitrary 'H' pieces to a started module with an open transfer. The
// input is a series of pieces, each behind a two-byte length (low byte
// first, at most 1100); the clock
// moves between pieces so that requests for missing pieces go out too.
#include <cstdint>
#include <cstdio>

#include "fuzz_module.h"
#include "host/callbacks.h"
#include "host/entry.h"
#include "host/module.h"
#include "platform/fake/fake_platform.h"
#include "support/fake_host.h"
#include "update/transfer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::fuzz::StartedModule started(false);  // files may go nowhere but the home
    kx::Module& m = started.m;
    kx::test::FakeHost& host = started.host;
    kx::FakePlatform& platform = started.platform;
    started.begin();
    m.link.link_count = 1;
    // The packages a version request would have asked for.
    kx::expect_server_package(m, kx::ModuleKind::agent, 132);
    kx::expect_server_package(m, kx::ModuleKind::client, 1290);

    char announcement[] = "2100 0123456789ABCDEF0123456789ABCDEF la000132.htm";
    kx::announce_file(m, host.record(), announcement);
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t n = (data[at] | size_t(data[at + 1]) << 8) % 1101;
        at += 2;
        const size_t take = n < size - at ? n : size - at;
        kx::receive_file_piece(m, host.record(), static_cast<int>(take), data + at);
        at += take;
        platform.advance(1500);
    }
    return 0;
}
