// Start-up: binds the module to the host record on the first call.
#pragma once

#include <cstddef>

#include "host/module.h"

namespace kx {

// 1 when initialised, dormant ("cl_kestrix" is not "1") or just started;
// 0 when start-up failed (wrong magic, page size 0). Safe to call every time.
int ensure_started(Module& m, HostInterface* host);

// The host record's home_dir followed by name, into out. Fills home_dir
// first when it is empty.
const char* host_home_file(Module& m, HostInterface* host, const char* name, char* out, size_t size);

}  // namespace kx
