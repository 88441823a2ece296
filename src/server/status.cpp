#include "server/status.h"

#include <cstring>

#include "kestrix/shared_values.h"
#include "server/framing.h"
#include "server/send_queue.h"
#include "util/text.h"

namespace kx {

namespace {
constexpr int kOldServerStatusFloor = 900;     // statuses x900..x999 ...
constexpr int32_t kOldServerVersion = 1059;    // ... are unknown to servers before 1.059
constexpr int kStatusDelaySpread = 50;
}  // namespace

void answer_status(Module& m, HostInterface* host, int status) {
    if (status < 0) return;
    if (status % 1000 >= kOldServerStatusFloor && m.handshake.server_version < kOldServerVersion) return;
    send_status_reply(m, host, status, status % kStatusDelaySpread);
}

void send_status_reply(Module& m, HostInterface* host, int status, int delay_ms) {
    char reply[kStatusReplySize];
    format_bounded(reply, sizeof reply, shared::kStatusReplyFormat, shared::kStatusReplyKind, status);
    copy_bounded(m.link.last_status, reply, kStatusReplySize - 1);
    const int length = static_cast<int>(std::strlen(reply)) + 1;
    if (delay_ms == 0) {
        send_message(m, host, reply, length);
    } else {
        queue_message(m, host, reply, length, delay_ms);
    }
}

void reset_link_for_server(Module& m) {
    m.link.link_count = 0;
    m.link.enciphered_seen = false;
    m.link.envelope_count = 0;
}

void reset_handshake_for_server(Module& m, bool) {
    // Once per game server: the assignment line, KX_AUTOEXEC and the
    // information line. handshake_seen is cleared on every change, connected
    // or not.
    m.handshake.seen = false;
    m.handshake.assigned_id_shown = false;
    m.handshake.last_info_time = 0;
}

}  // namespace kx
