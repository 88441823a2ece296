#pragma once
#include "host/module.h"
#include <cstdint>
namespace kx {
// Loads the directory file "kxcl.db" from path.
void load_directory(Module& m, const char* path);
// The one-time import of a pending directory file.
void import_pending_directory(Module& m, HostInterface* host);
// Body of an inbound packet of frame kind '1': directory data.
void receive_directory_data(Module& m, int length, const uint8_t* data);
}  // namespace kx
