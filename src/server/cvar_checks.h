#pragma once
#include <cstdint>
#include "host/module.h"
namespace kx {
// Evaluates the next server-required cvar range.
void evaluate_next_cvar_check(Module& m, HostInterface* host, uint32_t now);
// Forgets the ranges of the previous game server.
void reset_cvar_checks(Module& m);
// kx_CvarList: prints the ranges the game server requires.
void list_cvar_ranges(Module& m, HostInterface* host, int argument);
// Handler of server message kind 'K': the list of required ranges.
void receive_cvar_checks(Module& m, HostInterface* host, char* text);
}  // namespace kx
