#pragma once
#include "host/module.h"
namespace kx {
// Loads the agent when needed and asks its version.
void query_agent_version(Module& m, HostInterface* host, int start);
// Handler of server message kind 'N': a request for the agent module.
void handle_agent_request(Module& m, HostInterface* host, char* text);
// The server wants versions that are not both in place.
void handle_version_mismatch(Module& m, HostInterface* host, uint32_t now);
// A version handshake succeeded: distress reports start counting again.
void reset_distress_count(Module& m);
}  // namespace kx
