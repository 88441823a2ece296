#pragma once
#include <cstdint>
#include "host/module.h"
namespace kx {
// Evaluates the next server-required cvar range.
void evaluate_next_cvar_check(Module& m, HostInterface* host, uint32_t now);
// Forgets the ranges of the previous game server.
void reset_cvar_checks(Module& m);
}  // namespace kx
