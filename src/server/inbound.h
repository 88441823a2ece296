#pragma once
#include <cstdint>
#include "host/module.h"
namespace kx {
// The longest inbound message the router dispatches; messages are at most
// 1100 bytes, file pieces included, so anything beyond this is refused.
inline constexpr int kMaxInboundMessage = 2048;
// Routes one packet from the host's connection or the datagram socket.
// Returns 1 when accepted, 0 when not.
int route_inbound(Module& m, HostInterface* host, int length, const uint8_t* data);
}  // namespace kx
