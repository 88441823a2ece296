// Feeds arbitrary 'G' texts (file announcements) to a started module, then
// one piece, so that whatever the announcement opened is also used.
#include <cstdint>
#include <cstdio>
#include <vector>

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
    started.begin();
    m.link.link_count = 1;
    // The packages a version request would have asked for.
    kx::expect_server_package(m, kx::ModuleKind::agent, 132);
    kx::expect_server_package(m, kx::ModuleKind::client, 1290);

    std::vector<char> text(data, data + size);
    text.push_back('\0');
    kx::announce_file(m, host.record(), text.data());
    const uint8_t piece[] = {0, 0, 'k', 'x', '\n'};
    kx::receive_file_piece(m, host.record(), sizeof piece, piece);
    return 0;
}
