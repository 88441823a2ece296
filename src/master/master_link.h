#pragma once
#include <cstdint>
#include "host/module.h"
namespace kx {
// The periodic master-server query.
void run_master_query(Module& m, HostInterface* host, uint32_t now);
// Body of an inbound packet of frame kind 'C': a master-server datagram.
void receive_master_datagram(Module& m, int length, const uint8_t* data);
}  // namespace kx
