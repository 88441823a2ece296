#pragma once
#include <cstdint>
#include "host/module.h"
namespace kx {
// Completes files received from the master servers.
void complete_master_transfers(Module& m, HostInterface* host, uint32_t now);
}  // namespace kx
