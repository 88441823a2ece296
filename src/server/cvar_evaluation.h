// Judging one cvar check against the live value of its cvar.
#pragma once

#include "host/host_calls.h"
#include "host/module.h"
#include "server/cvar_check_state.h"

namespace kx {

inline constexpr double kCheckTolerance = 0.000001;
inline constexpr const char* kProtectedValue = "**Protected**";

// The cvar's value through host service 103, without one leading double
// quote; empty when the host cannot read it.
void read_check_value(HostInterface* host, const char* name, char value[kHostTextSize]);

// Whether the value breaks the check: numbers within the tolerance, texts
// searched in the upper-cased value without a trailing double quote.
bool check_violated(const CvarCheck& check, const char* value);

// Values of cvars named like passwords or keys are never shown or sent.
bool is_protected_cvar(const char* name);

}  // namespace kx
