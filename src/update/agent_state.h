// The agent module's life: its handle, whether it has been given the
// protection data, package requests and distress reports.
#pragma once

#include <cstdint>

namespace kx {

struct AgentState {
    void* handle = nullptr;            // mirrored in the host record's agent_handle
    bool initialised = false;          // given the protection checks' data since loaded
    uint32_t version_request_time = 0; // last package request
    int32_t distress_count = 0;        // since the last good handshake or server change
    uint32_t distress_time = 0;        // last distress report; 0 = never
    int32_t installed_version = 0;     // last version the active agent reported; guards against rollback
    int32_t floors[2] = {};            // highest agent and client versions installed here (kxvers.dat)
    bool floors_read = false;          // kxvers.dat has been read
    bool refusal_shown = false;        // the player was told why the agent file is not loaded
    // An update in steps of a call each (unpacked, files installed, loaded):
    // the version whose next step the work pass takes, 0 for none; and the
    // version whose checked library is the agent file, not loaded yet.
    int32_t update_version = 0;
    int32_t files_installed = 0;
};

}  // namespace kx
