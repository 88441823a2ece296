// Registered player names: the four kx_RegName commands, the scrambled file
// in the home directory, and the list sent to the game server.
#pragma once

#include <cstdint>

#include "host/module.h"

namespace kx {

// The file is read whole; a registered-names file is a few kilobytes.
inline constexpr long kMaxRegisteredNamesFile = 1 << 20;

// Loads registered names from path (a file directly in the home directory);
// clear empties the list first, even when the file cannot be read.
void load_registered_names(Module& m, const char* path, int clear);
// Writes the whole list to path, scrambled with kx_RegNamePw when it is set,
// then sends the list to the game server.
void save_registered_names(Module& m, const char* path);
// kx_RegNameFull / kx_RegNamePartial (kind "Full" or "Partial", save 1);
// the file loader adds with save 0.
void add_registered_name(Module& m, HostInterface* host, const char* match, const char* password, const char* kind, int save);
// kx_RegNameDel: slot numbers start at 1.
void delete_registered_name(Module& m, HostInterface* host, int slot);
// kx_RegNameList.
void list_registered_names(Module& m, HostInterface* host);
// Sends the registered names, each password as its seeded digest, to the
// game server; nothing when there are none.
void send_registered_names(Module& m, HostInterface* host);

}  // namespace kx
