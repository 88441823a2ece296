#pragma once
#include <cstdint>
#include "host/module.h"
namespace kx {
// Moves the screenshot slots on.
void run_screenshot_slots(Module& m, HostInterface* host, uint32_t now);
// Resets all twelve slots (each through reset_slot) for a new game server.
void reset_screenshot_slots(Module& m);
}  // namespace kx
