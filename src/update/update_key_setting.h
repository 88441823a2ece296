// The kx_UpdateKey setting: the public key that downloaded libraries must be
// signed with, replacing the built-in one.
#pragma once

#include "commands/command_table.h"

namespace kx {

// 64 hex digits set the key; "" returns to the built-in key. Refused while
// connected to a game server, which can put lines on the host's console, and
// for any value that is not a key.
int apply_update_key_setting(Module& m, HostInterface* host, char* line, const SettingEntry& setting);

}  // namespace kx
