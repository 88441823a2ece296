// The agent module: loading, querying and unloading it, the server's agent
// requests, keeping its version in step with the game server, and distress
// reports when that cannot be done; one group per file.
#pragma once

#include <cstdint>

#include "host/module.h"
#include "kestrix/agent.h"

namespace kx {

// ---- agent_module.cpp
// Loads "kxag" from the home directory when no agent is loaded, and only
// when the signature kept beside it ("kxag.sig") covers the bytes loaded;
// the handle stays null when that fails. Mirrored in the host record's
// agent_handle.
void load_agent(Module& m, HostInterface* host);
// Releases the agent when loaded; the handle becomes null.
void unload_agent(Module& m, HostInterface* host);
// The loaded agent's entry "a", or null.
kx_agent_entry_fn agent_entry(Module& m);
// The version the loaded agent reported: it becomes agent_version and, when
// positive, the version in place, which the downgrade floor never goes below.
void take_agent_version(Module& m, kx_word reported);

// Loads the agent when needed and asks its version; with start set, also
// starts it (code 1), whose answer becomes the version.
void query_agent_version(Module& m, HostInterface* host, int start);
// Handler of server message kind 'N': a request for the agent module.
void handle_agent_request(Module& m, HostInterface* host, char* text);

// ---- version_handling.cpp
// The server wants versions that are not both in place.
void handle_version_mismatch(Module& m, HostInterface* host, uint32_t now);
// The work pass: the next step of an agent update under way (see
// version_handling.cpp), if any.
void continue_agent_update(Module& m, HostInterface* host, uint32_t now);

// ---- distress.cpp
// A distress report: at most one every 30 s; from the fifth on the game
// server hears it, and outside LAN mode so do the master servers.
void raise_distress(Module& m, HostInterface* host, const char* text);
// A version handshake succeeded or the game server changed.
void reset_distress_count(Module& m);

}  // namespace kx
