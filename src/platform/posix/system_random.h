// The operating system's secure random source on Linux.
#pragma once

#include <cstddef>

namespace kx {

// Fills out with length bytes from getrandom, or from /dev/urandom on a
// kernel without it. False when the source cannot deliver them all.
bool os_random_bytes(void* out, size_t length);

}  // namespace kx
