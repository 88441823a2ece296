#pragma once
#include "host/module.h"
namespace kx {
// Loads the directory file "kxcl.db" from path.
void load_directory(Module& m, const char* path);
// The one-time import of a pending directory file.
void import_pending_directory(Module& m, HostInterface* host);
}  // namespace kx
