#pragma once
#include <cstdint>
#include "host/module.h"
namespace kx {
// Routes one packet from the host's connection or the datagram socket.
// Returns 1 when accepted, 0 when not.
int route_inbound(Module& m, HostInterface* host, int length, const uint8_t* data);
}  // namespace kx
