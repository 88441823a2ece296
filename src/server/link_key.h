#pragma once
#include <cstdint>
#include "host/module.h"
namespace kx {
// Makes the link key from the host record's link numbers.
void make_link_key(Module& m, HostInterface* host);
// The same derivation from four given numbers; returns the key text.
const char* make_link_key_from(Module& m, const uint32_t numbers[4]);
}  // namespace kx
