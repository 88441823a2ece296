#pragma once
#include "host/module.h"
namespace kx {
// Loads the agent when needed and asks its version.
void query_agent_version(Module& m, HostInterface* host, int start);
}  // namespace kx
