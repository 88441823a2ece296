#pragma once
#include <cstdint>
#include "host/module.h"
namespace kx {
// Loads registered names from path; clear empties the list first.
void load_registered_names(Module& m, const char* path, int clear);
// Writes the whole list to path.
void save_registered_names(Module& m, const char* path);
// kx_RegNameFull / kx_RegNamePartial (kind "Full" or "Partial", save 1).
void add_registered_name(Module& m, HostInterface* host, const char* match, const char* password, const char* kind, int save);
// kx_RegNameDel: slot numbers start at 1.
void delete_registered_name(Module& m, HostInterface* host, int slot);
// kx_RegNameList.
void list_registered_names(Module& m, HostInterface* host);
// Sends the registered names to the game server.
void send_registered_names(Module& m, HostInterface* host);
}  // namespace kx
