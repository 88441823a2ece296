#include "commands/server_requests.h"

#include <cstring>
#include <string>

#include "kestrix/shared_values.h"
#include "server/framing.h"
#include "util/text.h"
#include "util/ticks.h"

namespace kx {

namespace {

void send_text(Module& m, HostInterface* host, const char* prefix, const char* argument) {
    char message[shared::kPlayerMessageSize];
    format_bounded(message, sizeof message, "%s%s", prefix, argument != nullptr ? argument : "");
    send_message(m, host, message, static_cast<int>(std::strlen(message)) + 1);
}

constexpr size_t kCvarValuePrefixLength = std::char_traits<char>::length(shared::kCvarValuePrefix);

}  // namespace

void request_player_list(Module& m, HostInterface* host, const char* argument) {
    send_text(m, host, shared::kPlayerListPrefix, argument);
}

void request_admin_list(Module& m, HostInterface* host, const char* argument) {
    send_text(m, host, shared::kAdminListPrefix, argument);
}

void request_cvar_value(Module& m, HostInterface* host, const char* argument) {
    char message[kCvarValuePrefixLength + kCvarNameLength + 1];
    format_bounded(message, sizeof message, "%s%.*s", shared::kCvarValuePrefix, kCvarNameLength,
                   argument != nullptr ? argument : "");
    send_message(m, host, message, static_cast<int>(std::strlen(message)) + 1);
}

void request_power(Module& m, HostInterface* host, const char* argument) {
    send_text(m, host, shared::kPowerPrefix, argument);
}

void vote_kick(Module& m, HostInterface* host, const char* argument) { send_text(m, host, shared::kKickVotePrefix, argument); }

void send_rcon(Module& m, HostInterface* host, const char* argument) { send_text(m, host, shared::kRconPrefix, argument); }

void send_server_request(Module& m, HostInterface* host, const char* argument) {
    send_text(m, host, shared::kServerRequestPrefix, argument);
}

bool is_relay_line(const char* line) { return starts_with_ignore_case(line, kRelayLineStart); }

void relay_line(Module& m, HostInterface* host, const char* line) {
    CommandState& state = m.commands;
    const uint32_t now = m.platform.tick();
    if (elapsed_ticks(now, state.relay_window_start) >= int32_t(kRelayWindowMs)) {
        state.relay_window_start = now;
        state.relay_count = 0;
    } else if (state.relay_count >= kRelayPerWindow) {
        return;
    }
    char message[shared::kMaxMessageLength];
    format_bounded(message, sizeof message, "%s%s", shared::kRelayPrefix, line);
    send_message(m, host, message, static_cast<int>(std::strlen(message)) + 1);
    state.relay_count += 1;
}

}  // namespace kx
