// The master-server datagram link: the 30-minute query and the files that
// master servers send back in blocks.
#pragma once

#include <cstdint>

#include "host/module.h"

namespace kx {

inline constexpr uint32_t kMasterQueryIntervalMs = 1800000;
inline constexpr uint32_t kRestartIntervalMs = 5000;
inline constexpr int kMaxRestarts = 6;

// ---- master_query.cpp
// The periodic master-server query, with the work pass's start tick.
void run_master_query(Module& m, HostInterface* host, uint32_t now);

// ---- file_blocks.cpp
// Body of an inbound packet of frame kind 'C': a master-server datagram.
void receive_master_datagram(Module& m, int length, const uint8_t* data);

}  // namespace kx
