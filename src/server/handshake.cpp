// The version message: what the game server runs and wants, the link
// numbers, the assigned identifier, and whether the link may be enciphered.
#include <cstring>

#include "commands/registered_names.h"
#include "host/console.h"
#include "kestrix/shared_values.h"
#include "screenshot/slots.h"
#include "server/framing.h"
#include "server/handlers.h"
#include "server/link_key.h"
#include "server/warning.h"
#include "update/agent.h"
#include "update/transfer.h"
#include "util/arg_list.h"
#include "util/text.h"
#include "util/ticks.h"
#include "host/step_timer.h"

namespace kx {

namespace {

constexpr uint32_t kHalfMinuteLead = 31000;   // makes the 30-second timer due
constexpr uint32_t kScanLead = 68000;         // makes the scans' quick timer due
constexpr int32_t kInfoLineInterval = 120000;
constexpr const char* kOldVersionText = "  Kestrix Reports KX Server Running Old Version ";
constexpr const char* kInfoLineFormat = "KX Server %c v%d.%03d (wants A%d, C%d.%03d)";

void make_due(uint32_t& base, uint32_t now, uint32_t lead) {
    if (elapsed_ticks(now, base) < static_cast<int32_t>(lead)) base = now - lead;
}

void run_autoexec(Module& m) {
    if (m.settings.autoexec[0] == '\0' || m.extension == nullptr || m.extension->extension_action == nullptr) return;
    char line[8 + sizeof m.settings.autoexec];
    format_bounded(line, sizeof line, "exec %.31s", m.settings.autoexec);
    m.extension->extension_action(kAutoexecActionName, line);
}

void take_assigned_id(Module& m, HostInterface* host, const ArgList& words) {
    HandshakeState& h = m.handshake;
    int length = words.length(8);
    if (length > kAssignedIdLength) length = kAssignedIdLength;
    const char* word = words.word(8);
    if (length == 0 || word[0] == '?') {
        copy_bounded(h.assigned_id, "?", kAssignedIdLength);
        return;  // nothing assigned: the player keeps the identifier it has
    }
    copy_bounded(h.assigned_id, word, size_t(length));
    if (!h.assigned_id_shown) {
        console_print(m, 0, "KX Server assigned guid = %s", h.assigned_id);
        h.assigned_id_shown = true;
    }
    copy_bounded(host->player_id_text, h.assigned_id, KX_PLAYER_ID_SIZE - 1);
}

void warn_if_old(Module& m) {
    const HandshakeState& h = m.handshake;
    char versions[205] = {};
    if (h.wanted_client_version > 0 && h.wanted_client_version < KX_MODULE_VERSION) {
        append_bounded(versions, sizeof versions, "C%d.%03d ", h.wanted_client_version / 1000,
                       h.wanted_client_version % 1000);
    }
    if (h.wanted_agent_version > 0 && h.wanted_agent_version < m.agent_version) {
        append_bounded(versions, sizeof versions, "A%d", h.wanted_agent_version);
    }
    if (versions[0] == '\0') return;
    char warning[205];
    format_bounded(warning, sizeof warning, "%s%s", kOldVersionText, versions);
    show_warning(m, warning, true);
}

}  // namespace

void handle_version_message(Module& m, HostInterface* host, char* text) {
    KX_STEP("handshake message");
    if (host == nullptr) return;
    HandshakeState& h = m.handshake;
    const uint32_t now = m.platform.tick();

    if (!h.seen) run_autoexec(m);
    h.seen = true;

    make_due(m.half_minute_tick, now, kHalfMinuteLead);
    make_due(m.protection.scan_tick, now, kScanLead);

    ArgList words(text, false);
    h.server_kind = static_cast<uint8_t>(text[0]);
    h.server_version = parse_decimal(words.word(1));
    h.wanted_client_version = parse_decimal(words.word(2));
    h.wanted_agent_version = parse_decimal(words.word(3));
    bool numbers_changed = false;
    for (int i = 0; i < 4; ++i) {
        const uint32_t value = static_cast<uint32_t>(parse_decimal(words.word(4 + i)));
        numbers_changed = numbers_changed || host->link_numbers[i] != value;
        host->link_numbers[i] = value;
    }
    if (m.screenshots.sequence == 0 || numbers_changed) {
        const uint32_t sequence = host->link_numbers[3] & 0xFFFFFFu;
        m.screenshots.sequence = sequence != 0 ? sequence : 1;
    }

    take_assigned_id(m, host, words);
    warn_if_old(m);

    bool prepare_slot = false;
    const int32_t first_number = static_cast<int32_t>(host->link_numbers[0]);
    if (first_number != h.last_link_number) {
        if (h.last_info_time == 0 || elapsed_ticks(now, h.last_info_time) > kInfoLineInterval) {
            console_print(m, 0, kInfoLineFormat, h.server_kind, h.server_version / 1000, h.server_version % 1000,
                          h.wanted_agent_version, h.wanted_client_version / 1000, h.wanted_client_version % 1000);
            h.last_info_time = now;
        }
        h.last_link_number = first_number;
        cut_link_key(m.link);
        prepare_slot = m.screenshots.slots[0].sequence == 0;
    }

    if (m.agent_version < 1) query_agent_version(m, host, 0);

    if (h.wanted_client_version == KX_MODULE_VERSION && h.wanted_agent_version == m.agent_version) {
        make_link_key(m, host);
        char ack[32];
        format_bounded(ack, sizeof ack, shared::kAcknowledgementFormat, shared::kAcknowledgementKind,
                       shared::kAcknowledgementValue);
        send_message(m, host, ack, static_cast<int>(std::strlen(ack)) + 1);
        reset_distress_count(m);
        send_registered_names(m, host);
    } else {
        // A package still arriving may bring the wanted version.
        if (server_transfer_recent(m, now)) return;
        discard_server_transfer(m);
        h.last_link_number = 0;
        handle_version_mismatch(m, host, now);
    }
    if (prepare_slot) prepare_server_slot(m, host, 0, 0);
}

}  // namespace kx
