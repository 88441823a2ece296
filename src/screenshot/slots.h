#pragma once
#include <cstdint>
#include "host/module.h"
namespace kx {
// Moves the screenshot slots on.
void run_screenshot_slots(Module& m, HostInterface* host, uint32_t now);
// Resets all twelve slots (each through reset_slot) for a new game server.
void reset_screenshot_slots(Module& m);
// A slot for the game server's screenshot; with_command gives it the
// default upload command. Nothing happens while screenshots are not armed.
void prepare_server_slot(Module& m, HostInterface* host, int with_command, int request_number);
}  // namespace kx
