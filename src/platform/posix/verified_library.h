// Libraries loaded from the very bytes that were checked, on Linux: the
// file is read once, the bytes checked, and those bytes loaded from a sealed
// memory file, so no later change of the file on disk can reach the process.
#pragma once

#include <string>

#include "platform/platform.h"

namespace kx {

// Null when the file cannot be read whole, is above limit, accept refuses
// it, or the loader fails. A handle from here is released with dlclose.
void* posix_load_verified_library(const std::string& path, size_t limit, const Platform::LibraryCheck& accept);

}  // namespace kx
