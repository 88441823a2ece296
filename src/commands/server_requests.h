// Commands that turn a console line into one message for the game server's
// anti-cheat side. Without a server or a link they send nothing and say so.
#pragma once

#include "host/module.h"

namespace kx {

inline constexpr const char* kRelayLineStart = "kx_ypg_";  // matched ignoring case
inline constexpr uint32_t kRelayWindowMs = 2000;
inline constexpr int kRelayPerWindow = 2;
// A variable name as the host holds it: kx_CvarVal sends it whole, so its
// message is the two prefix letters, up to 255 characters and the NUL.
inline constexpr int kCvarNameLength = 255;
// How long kx_Plist, kx_Power and kx_Kick wait for the server's console text.
inline constexpr uint32_t kAnswerWaitMs = 5000;

void request_player_list(Module& m, HostInterface* host, const char* argument);   // kx_Plist
void request_admin_list(Module& m, HostInterface* host, const char* argument);    // KX_ALIST
void request_cvar_value(Module& m, HostInterface* host, const char* argument);    // kx_CvarVal, KX_CVAR=
void request_power(Module& m, HostInterface* host, const char* argument);         // kx_Power
void vote_kick(Module& m, HostInterface* host, const char* argument);             // kx_Kick
void send_rcon(Module& m, HostInterface* host, const char* argument);             // KX_RCON
void send_server_request(Module& m, HostInterface* host, const char* argument);   // KX_SREQ

// A console text from the server answers the request awaited, if any.
void note_server_answer(Module& m);
// Says so once when the awaited answer is late (work pass, on a server).
void check_awaited_answer(Module& m, uint32_t now);

// True when the line is one for the relay.
bool is_relay_line(const char* line);
// Relays a whole "kx_ypg_" line; at most two lines per 2000 ms window.
void relay_line(Module& m, HostInterface* host, const char* line);

}  // namespace kx
