#pragma once
#include "host/module.h"
namespace kx {
// Appends the module's part to a packet the host is building.
const char* append_connect_text(Module& m, int kind, char* buffer, int* length);
}  // namespace kx
