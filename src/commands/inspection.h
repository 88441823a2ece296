// Commands that look into the host's own key bindings and console variables
// through host_service 106 to 111 and print what comes back.
#pragma once

#include "host/module.h"

namespace kx {

// A host's walk that never ends must not hang the game.
inline constexpr int kMaxInspectionSteps = 65536;
// Flag bits of a console variable the player created (and nothing else
// among the bits that mark archived, engine and server variables).
inline constexpr int32_t kUserVariableMask = 0xD1;
inline constexpr int32_t kUserVariableBits = 0x80;

// kx_BindSrch, KX_BIND?: every key whose binding contains text.
void search_bindings(Module& m, HostInterface* host, const char* text);
// kx_CvarSrch, KX_CVAR?: every console variable the host matches with text.
void search_variables(Module& m, HostInterface* host, const char* text);
// kx_CvarUser: the variables the player created.
void list_user_variables(Module& m, HostInterface* host);
// kx_CvarChanged: the variables whose value differs from their default.
void list_changed_variables(Module& m, HostInterface* host);

}  // namespace kx
