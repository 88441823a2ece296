// Feeds a run of master datagrams to a started module. The input is cut into
// chunks, each led by two bytes: its length (times 5), then whether it came
// through the module's socket (bit 0) and how far the clock moves first
// (bits 1-2).
// A chunk is a transfer identity and a body that the fuzzer sees unscrambled;
// the target scrambles it with the module's tag, so headers and blocks are
// reached.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "host/callbacks.h"
#include "host/entry.h"
#include "host/module.h"
#include "kxpeer/master.h"
#include "master/master_link.h"
#include "platform/fake/fake_platform.h"
#include "support/fake_host.h"

namespace {

// One module, started once; every input begins with no transfers.
struct Started {
    kx::FakePlatform platform;
    kx::test::FakeHost host;
    kx::Module m{platform};
    Started() {
        kx::set_callback_module(&m);
        platform.set_tick(100000);
        std::snprintf(host.rec().home_dir, sizeof host.rec().home_dir, "C:\\fuzz\\");
        kx::module_ca(m, host.record(), 0);
        std::snprintf(m.master.reply_address, sizeof m.master.reply_address, "10.1.1.1");
        m.master.reply_port = 16567;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Started started;
    kx::Module& m = started.m;
    kx::FakePlatform& platform = started.platform;
    m.master.transfers.records.clear();
    started.host.sent_to.clear();
    started.host.printed.clear();

    static constexpr uint32_t kSteps[4] = {0, 1000, 6000, 130000};
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t wanted = size_t(data[at]) * 5;
        const uint8_t flags = data[at + 1];
        at += 2;
        const size_t n = std::min(wanted, size - at);
        platform.advance(kSteps[(flags >> 1) & 3]);
        const kx::peer::Bytes chunk(data + at, data + at + n);
        at += n;
        uint32_t id = 0;
        for (size_t i = 0; i < 4 && i < chunk.size(); ++i) id = id << 8 | chunk[i];
        const kx::peer::Bytes body(chunk.begin() + long(std::min<size_t>(4, chunk.size())), chunk.end());
        kx::peer::Bytes datagram = kx::peer::master_datagram(m.random_tag, id, body);
        // Short chunks make short datagrams: the identity itself may be cut.
        const int length = int(std::min(datagram.size() - 4, chunk.size()));
        m.datagram_from_socket = (flags & 1) != 0;
        kx::receive_master_datagram(m, length, datagram.data() + 4);
        m.datagram_from_socket = false;
    }
    return 0;
}
