// What the version handshake learned about the current game server.
#pragma once

#include <cstdint>

#include "kestrix/shared_values.h"

namespace kx {

inline constexpr int kAssignedIdLength = shared::kMaxAssignedIdLength;

struct HandshakeState {
    bool seen = false;                    // a version message came from this server
    int32_t server_kind = 0;              // first character of the version text
    int32_t server_version = 0;           // thousandths: 1092 is 1.092
    int32_t wanted_client_version = 0;
    int32_t wanted_agent_version = 0;
    char assigned_id[kAssignedIdLength + 1] = {};  // "?" when the server sent none
    bool assigned_id_shown = false;
    int32_t last_link_number = 0;         // first link number as last seen
    uint32_t last_info_time = 0;          // 0 = no information line for this server yet
};

}  // namespace kx
