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
#include <cstring>

#include "fuzz_module.h"
#include "kxpeer/master.h"
#include "master/master_link.h"

namespace {

// Datagrams reach the master state (transfers, the directory and notices),
// the name cache that a finished file reloads, and the datagram counter.
void reset(kx::fuzz::Rig& r) {
    // Everything of the master state but the transfers, which cannot be
    // copied and are none after the start.
    struct Started {
        kx::Directory directory;
        uint32_t update_notice_tick;
        bool update_notice_shown;
        bool pending_import_done;
        uint32_t unknown_notice_tick;
        uint32_t unknown_left_out;
        uint8_t cache[sizeof r.m.name_cache];
        uint32_t count;
        uint32_t datagrams;
        uint32_t last_contact;
    };
    kx::MasterState& master = r.m.master;
    static const Started started = [&] {
        Started s{master.directory,          master.update_notice_tick, master.update_notice_shown,
                  master.pending_import_done, master.unknown_notice_tick, master.unknown_left_out,
                  {},                        r.m.name_cache_count,       r.m.master_datagrams,
                  r.m.last_master_contact};
        std::memcpy(s.cache, r.m.name_cache, sizeof s.cache);
        return s;
    }();
    master.directory = started.directory;
    kx::fuzz::renew(master.transfers);
    master.update_notice_tick = started.update_notice_tick;
    master.update_notice_shown = started.update_notice_shown;
    master.pending_import_done = started.pending_import_done;
    master.unknown_notice_tick = started.unknown_notice_tick;
    master.unknown_left_out = started.unknown_left_out;
    std::memcpy(r.m.name_cache, started.cache, sizeof started.cache);
    r.m.name_cache_count = started.count;
    r.m.master_datagrams = started.datagrams;
    r.m.last_master_contact = started.last_contact;
}

void run(kx::fuzz::Rig& r, const uint8_t* data, size_t size) {
    kx::Module& m = r.m;
    std::snprintf(m.master.reply_address, sizeof m.master.reply_address, "10.1.1.1");
    m.master.reply_port = 16567;
    static constexpr uint32_t kSteps[4] = {0, 1000, 6000, 130000};
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t wanted = size_t(data[at]) * 5;
        const uint8_t flags = data[at + 1];
        at += 2;
        const size_t n = std::min(wanted, size - at);
        r.platform.advance(kSteps[(flags >> 1) & 3]);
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
}

const kx::fuzz::Target kTarget{nullptr, reset, run};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return kx::fuzz::run_input(kTarget, data, size);
}
