#include "commands/server_requests.h"

#include <cstring>
#include <string>

#include "host/console.h"
#include "kestrix/shared_values.h"
#include "server/framing.h"
#include "util/text.h"
#include "util/ticks.h"

namespace kx {

namespace {

// Whether a request can reach a game server now; when not, the player is
// told why and nothing is sent.
bool server_reachable(Module& m, const char* command) {
    if (!m.server_connected) {
        console_print(m, 0, "%s: not connected to a server; nothing was sent", command);
        return false;
    }
    if (m.link.link_count == 0) {
        console_print(m, 0, "%s: the server has not started Kestrix with this client yet; nothing was sent", command);
        return false;
    }
    return true;
}

// The player waits for the server's answer to this request: without one in
// kAnswerWaitMs the frame cycle says so.
void await_answer(Module& m, const char* command) {
    CommandState& state = m.commands;
    copy_bounded(state.awaited_command, command, sizeof state.awaited_command - 1);
    state.awaited_since = m.platform.tick();
}

void send_text(Module& m, HostInterface* host, const char* prefix, const char* argument) {
    char message[shared::kPlayerMessageSize];
    format_bounded(message, sizeof message, "%s%s", prefix, argument != nullptr ? argument : "");
    send_message(m, host, message, static_cast<int>(std::strlen(message)) + 1);
}

constexpr size_t kCvarValuePrefixLength = std::char_traits<char>::length(shared::kCvarValuePrefix);

}  // namespace

void request_player_list(Module& m, HostInterface* host, const char* argument) {
    if (!server_reachable(m, "kx_Plist")) return;
    send_text(m, host, shared::kPlayerListPrefix, argument);
    await_answer(m, "kx_Plist");
}

void request_admin_list(Module& m, HostInterface* host, const char* argument) {
    if (!server_reachable(m, "KX_ALIST")) return;
    send_text(m, host, shared::kAdminListPrefix, argument);
}

void request_cvar_value(Module& m, HostInterface* host, const char* argument) {
    if (!server_reachable(m, "kx_CvarVal")) return;
    char message[kCvarValuePrefixLength + kCvarNameLength + 1];
    format_bounded(message, sizeof message, "%s%.*s", shared::kCvarValuePrefix, kCvarNameLength,
                   argument != nullptr ? argument : "");
    send_message(m, host, message, static_cast<int>(std::strlen(message)) + 1);
}

void request_power(Module& m, HostInterface* host, const char* argument) {
    if (!server_reachable(m, "kx_Power")) return;
    send_text(m, host, shared::kPowerPrefix, argument);
    await_answer(m, "kx_Power");
}

void vote_kick(Module& m, HostInterface* host, const char* argument) {
    if (!server_reachable(m, "kx_Kick")) return;
    send_text(m, host, shared::kKickVotePrefix, argument);
    await_answer(m, "kx_Kick");
}

void send_rcon(Module& m, HostInterface* host, const char* argument) {
    if (!server_reachable(m, "KX_RCON")) return;
    send_text(m, host, shared::kRconPrefix, argument);
}

void send_server_request(Module& m, HostInterface* host, const char* argument) {
    if (!server_reachable(m, "KX_SREQ")) return;
    send_text(m, host, shared::kServerRequestPrefix, argument);
}

void note_server_answer(Module& m) { m.commands.awaited_command[0] = '\0'; }

void check_awaited_answer(Module& m, uint32_t now) {
    CommandState& state = m.commands;
    if (state.awaited_command[0] == '\0' || elapsed_ticks(now, state.awaited_since) < int32_t(kAnswerWaitMs)) return;
    console_print(m, 0, "%s: no answer from the server", state.awaited_command);
    state.awaited_command[0] = '\0';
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
