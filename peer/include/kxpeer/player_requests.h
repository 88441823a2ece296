// What the player's commands send to the game server, read as the server
// reads it.
#pragma once

#include <optional>
#include <string>

#include "kxpeer/wire.h"

namespace kx::peer {

enum class PlayerRequestKind {
    player_list,     // "BD " kx_Plist
    admin_list,      // "BT"  KX_ALIST
    cvar_value,      // "BB"  kx_CvarVal, KX_CVAR=
    power,           // "BJ " kx_Power
    server_request,  // "BR " the server request directive
    kick_vote,       // "U"   kx_Kick
    rcon,            // "V"   KX_RCON
    relayed_line,    // "A"   a "kx_ypg_" line, whole
};

struct PlayerRequest {
    PlayerRequestKind kind = PlayerRequestKind::player_list;
    std::string argument;  // the rest of the command line; the whole line when relayed
};

// A relayed line starts with the byte of the binding list: while the server
// waits for the answer to a binding search, an 'A' message is that answer
// and not a player request.
std::optional<PlayerRequest> parse_player_request(const Bytes& message, bool binding_search_pending);

}  // namespace kx::peer
