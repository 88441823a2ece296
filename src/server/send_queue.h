#pragma once
#include <cstdint>
#include "host/module.h"
namespace kx {
// Sends the queued messages whose delay has passed.
void drain_send_queue(Module& m, HostInterface* host, uint32_t now);
}  // namespace kx
