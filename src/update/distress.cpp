// Distress reports: the module cannot reach the versions the game server
// wants, or the agent failed.
#include <cstring>

#include "kestrix/shared_values.h"
#include "host/sent_log.h"
#include "server/framing.h"
#include "update/agent.h"
#include "update/directory_lookup.h"
#include "util/text.h"
#include "util/ticks.h"

namespace kx {

namespace {

constexpr int32_t kDistressInterval = 30000;
constexpr int32_t kServerHearsFrom = 5;  // the fifth report is the first the game server gets

void tell_masters(Module& m, HostInterface* host, const char* text) {
    if (host->host_send_to == nullptr) return;
    MasterAddress masters[kMaxDistressMasters];
    const int count = distress_masters(m, masters);
    if (count == 0) return;
    char datagram[shared::kMaxDistressText + 64];
    int n = format_bounded(datagram, sizeof datagram, shared::kDistressDatagramFormat, m.random_tag, text);
    // On a negative result the length is measured from what the buffer holds.
    if (n < 0) n = static_cast<int>(std::strlen(datagram));
    // n + 1 sends the terminating NUL along with the text.
    for (int i = 0; i < count; ++i) host->host_send_to(masters[i].address, masters[i].port, n + 1, datagram);
    // The log gets a copy with kSentSecret where the datagram has m.random_tag, so the tag stays
    // out of it.
    char shown[kSentTextLength + 1];
    format_bounded(shown, sizeof shown, shared::kDistressDatagramFormat, kSentSecret, text);
    char to[48];
    if (count == 1) {
        format_bounded(to, sizeof to, "%s:%u", masters[0].address, unsigned(masters[0].port));
    } else {
        format_bounded(to, sizeof to, "(%d masters)", count);
    }
    record_master_datagram(m, to, "distress report", shown, n + 1);
}

}  // namespace

// The interval is checked before counting, so a report inside the 30 s is dropped whole and brings
// the fifth no nearer. The fifth therefore comes at least 120 s after the first counted one.
void raise_distress(Module& m, HostInterface* host, const char* text) {
    if (host == nullptr) return;
    AgentState& a = m.agent;
    const uint32_t now = m.platform.tick();
    if (a.distress_time != 0 && elapsed_ticks(now, a.distress_time) < kDistressInterval) return;
    a.distress_time = now;
    char cut[shared::kMaxDistressText + 1];
    copy_bounded(cut, text, shared::kMaxDistressText);
    a.distress_count += 1;

    if (a.distress_count >= kServerHearsFrom) {
        // Kind byte, text and NUL: "abc" goes out as 5 bytes.
        uint8_t message[shared::kMaxDistressText + 2];
        const size_t length = std::strlen(cut);
        message[0] = shared::kDistressKind;
        std::memcpy(message + 1, cut, length + 1);
        send_message(m, host, message, static_cast<int>(length + 2));
    }
    // The masters get it from the first report on, without waiting for the fifth.
    if (m.settings.lan == 0) tell_masters(m, host, cut);
}

// distress_time stays, so the 30 s wait still holds right after a reset.
void reset_distress_count(Module& m) { m.agent.distress_count = 0; }

}  // namespace kx
