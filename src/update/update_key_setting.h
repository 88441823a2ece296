// The settings that decide which downloaded libraries may be installed:
// kx_UpdateKey, the public key that they must be signed with, replacing the
// built-in one, and kx_AllowDowngrade, the player's consent to versions
// older than ones installed before.
#pragma once

#include "commands/command_table.h"

namespace kx {

// 64 hex digits set the key; "" returns to the built-in key. Refused while
// connected to a game server, which can put lines on the host's console, and
// for any value that is not a key.
int apply_update_key_setting(Module& m, HostInterface* host, char* line, const SettingEntry& setting);

// kx_AllowDowngrade, a switch: like the key, a game server must not be able
// to give the player's consent, so it is fixed while connected.
int apply_downgrade_setting(Module& m, HostInterface* host, char* line, const SettingEntry& setting);

}  // namespace kx
