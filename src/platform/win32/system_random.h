// The operating system's secure random source on Windows.
#pragma once

#include <cstddef>

namespace kx {

// Fills out with length bytes from RtlGenRandom (advapi32). False when the
// source cannot deliver them all.
bool os_random_bytes(void* out, size_t length);

}  // namespace kx
