// The frame cycle: the module's heartbeat, run by every non-negative ca.
#pragma once

#include "host/module.h"

namespace kx {

inline constexpr int kWorkPassBudgetMs = 40;
inline constexpr uint32_t kHalfMinuteMs = 30000;
inline constexpr uint32_t kMaxMasterDatagrams = 4;
inline constexpr uint16_t kMasterPort = 16567;

// Server watch, throttle, then a work pass or an event pass (a first cycle
// does both). Operating-system faults and C++ exceptions after the parity
// update are caught, counted and reported.
void run_frame_cycle(Module& m, HostInterface* host, int budget);

// The work pass alone; start-up runs it once outside the guard.
void run_work_pass(Module& m, HostInterface* host);

// Watches which game server the host is on; resets per-server state on a change.
void watch_server(Module& m, HostInterface* host, uint32_t now);

}  // namespace kx
