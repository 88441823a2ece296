// Server message dispatch: the first byte of a checked message selects its
// handler; the rest is the handler's input.
#pragma once

#include <cstdint>

#include "host/module.h"

namespace kx {

// message[length] must be a writable NUL, as the router leaves it, so that
// handlers may read the message as text. Kinds not in the table and empty
// messages are ignored. Always returns 1.
int dispatch_server_message(Module& m, HostInterface* host, int length, uint8_t* message);

}  // namespace kx
