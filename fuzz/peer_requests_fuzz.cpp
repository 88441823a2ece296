// The servers' readers of what a client sends them: the master's query and
// restart readers (through the master itself, which answers them) and the
// game server's readers of update requests and distress reports.
#include <cstdint>

#include "kxpeer/master.h"
#include "kxpeer/update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const kx::peer::Bytes message(data, data + size);
    kx::peer::MasterServer master("<P> S 2 master.example 16567 0\n");
    master.offer_file("kxns.dat", kx::peer::Bytes(1500, 7), false);
    // A restart names a transfer: open one with the id the input may name.
    master.start_transfer("tag", kx::peer::make_master_file("f", kx::peer::Bytes(3000, 1), false));
    (void)master.answer(message);
    (void)kx::peer::parse_package_request(message);
    (void)kx::peer::parse_piece_request(message);
    (void)kx::peer::parse_distress(message);
    (void)kx::peer::is_package_arrival(message);
    return 0;
}
