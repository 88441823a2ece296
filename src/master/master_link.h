#pragma once
#include <cstdint>
#include "host/module.h"
namespace kx {
// The periodic master-server query.
void run_master_query(Module& m, HostInterface* host, uint32_t now);
}  // namespace kx
