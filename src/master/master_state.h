// State of the master-server link and the local directory, one member of
// the module state. The name cache, random_tag, the master choice and the
// datagram socket live in the module state itself, since start-up and the
// frame cycle share them.
#pragma once

#include <cstdint>

#include "master/directory_types.h"
#include "master/transfer_record.h"

namespace kx {

struct MasterState {
    Directory directory;
    TransferTable transfers;
    // Where restart requests go for a transfer whose header came through the
    // host: the master last queried.
    char reply_address[kRestartAddressSize] = {};
    uint16_t reply_port = 0;
    uint32_t update_notice_tick = 0;   // when the update notice was last printed
    bool update_notice_shown = false;
    bool pending_import_done = false;  // the one-time import has run
    // "Unknown data received" is printed at most once per interval; the
    // lines left out meanwhile are counted and told with the next one.
    uint32_t unknown_notice_tick = 0;  // 0 = never printed
    uint32_t unknown_left_out = 0;
};

}  // namespace kx
