#include "kxpeer/player_requests.h"

#include <cstring>

#include "kestrix/shared_values.h"

namespace kx::peer {

std::optional<PlayerRequest> parse_player_request(const Bytes& message, bool binding_search_pending) {
    if (message.empty() || message.back() != 0) return std::nullopt;
    const std::string text(message.begin(), message.end() - 1);
    if (text.find('\0') != std::string::npos) return std::nullopt;
    struct Prefix {
        const char* text;
        PlayerRequestKind kind;
    };
    // The two-letter prefixes first: "U" and "V" are single letters that no
    // "B" prefix starts with.
    const Prefix prefixes[] = {
        {shared::kPlayerListPrefix, PlayerRequestKind::player_list},
        {shared::kAdminListPrefix, PlayerRequestKind::admin_list},
        {shared::kCvarValuePrefix, PlayerRequestKind::cvar_value},
        {shared::kPowerPrefix, PlayerRequestKind::power},
        {shared::kServerRequestPrefix, PlayerRequestKind::server_request},
        {shared::kKickVotePrefix, PlayerRequestKind::kick_vote},
        {shared::kRconPrefix, PlayerRequestKind::rcon},
        {shared::kRelayPrefix, PlayerRequestKind::relayed_line},
    };
    for (const Prefix& prefix : prefixes) {
        const size_t n = std::strlen(prefix.text);
        if (text.compare(0, n, prefix.text) != 0) continue;
        if (prefix.kind == PlayerRequestKind::relayed_line && binding_search_pending) return std::nullopt;
        return PlayerRequest{prefix.kind, text.substr(n)};
    }
    return std::nullopt;
}

}  // namespace kx::peer
