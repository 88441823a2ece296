#pragma once
#include <cstdint>
#include "host/module.h"
namespace kx {
// Loads registered names from path; clear empties the list first.
void load_registered_names(Module& m, const char* path, int clear);
// Writes the whole list to path.
void save_registered_names(Module& m, const char* path);
// Sends the registered names to the game server.
void send_registered_names(Module& m, HostInterface* host);
}  // namespace kx
