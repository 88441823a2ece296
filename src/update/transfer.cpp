#include "update/transfer.h"
#include "util/ticks.h"
namespace kx {
// Filled by a later subsystem.
void complete_master_transfers(Module&, HostInterface*, uint32_t) {}
void announce_file(Module&, HostInterface*, char*) {}
void receive_file_piece(Module&, HostInterface*, int, const uint8_t*) {}

bool server_transfer_recent(const Module& m, uint32_t now) {
    const ServerTransfer& t = m.transfer;
    return t.data && t.name[0] != '\0' && elapsed_ticks(now, t.activity) < 20000;
}

void discard_server_transfer(Module& m) {
    m.transfer.data.reset();
    m.transfer.name[0] = '\0';
}
}  // namespace kx
