#pragma once
#include <cstdint>
#include "host/module.h"
namespace kx {
// Moves the screenshot slots on.
void run_screenshot_slots(Module& m, HostInterface* host, uint32_t now);
// Resets all twelve slots (each through reset_slot) for a new game server.
void reset_screenshot_slots(Module& m);
// kx_GetSs passes "0": a local screenshot after that many seconds at most.
void prepare_local_slot(Module& m, HostInterface* host, const char* text);
// kx_SsOptions [W [H [X [Y [S]]]]]: sets or shows the local screenshot options.
void screenshot_options_command(Module& m, HostInterface* host, char* argument);
// A slot for the game server's screenshot; with_command gives it the
// default upload command. Nothing happens while screenshots are not armed.
void prepare_server_slot(Module& m, HostInterface* host, int with_command, int request_number);
}  // namespace kx
