// Small wrappers around host callbacks that several subsystems share.
#pragma once

#include "host/module.h"

namespace kx {

inline constexpr int kHostTextSize = 256;

// Reads a console variable through host_service 103 into out (256 bytes).
// Returns the service's result: 0 when the variable exists. The text is
// emptied when the variable is missing or there is no service.
int read_cvar(HostInterface* host, const char* name, char* out);

// Asks host_service for a code with buffer as it stands; 1 when there was a
// service to ask. The buffer holds 256 bytes and stays NUL-terminated.
kx_word call_service(HostInterface* host, int code, char* buffer, int* asked = nullptr);

// host_action when the host gave one.
void host_do(HostInterface* host, const char* name, const char* argument);

}  // namespace kx
