#include "host/cycle.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>

#include "commands/registered_names.h"
#include "commands/server_requests.h"
#include "host/console.h"
#include "host/datagram_socket.h"
#include "host/home_files.h"
#include "host/host_calls.h"
#include "host/identity.h"
#include "host/sent_log.h"
#include "kestrix/shared_values.h"
#include "master/directory.h"
#include "master/master_link.h"
#include "protection/scans.h"
#include "screenshot/capture.h"
#include "screenshot/slots.h"
#include "server/cvar_checks.h"
#include "server/inbound.h"
#include "server/queries.h"
#include "server/send_queue.h"
#include "server/status.h"
#include "update/agent.h"
#include "update/transfer.h"
#include "util/text.h"
#include "util/ticks.h"
#include "host/step_timer.h"

namespace kx {

namespace {

constexpr const char* kGameVersionCvar = "version";
constexpr const char* kUnknownGameVersion = "unknown";
// What a host reports while it plays against local bots only.
constexpr const char* kNoServerMarker = "bot";
constexpr int kTimedReportStatus = 20004;

void reset_for_new_server(Module& m) {
    reset_link_for_server(m);
    m.commands.awaited_command[0] = '\0';
    reset_cvar_checks(m);
    reset_server_screenshot_slots(m);
    reset_distress_count(m);
    reset_server_transfer_allowance(m);
    reset_scans_for_server(m);
}

void reload_registered_names(Module& m) {
    char path[sizeof m.home_file_buffer];
    copy_bounded(path, home_file(m, m.settings.reg_name_file), sizeof path - 1);
    load_registered_names(m, path, 1);
    const char* import = home_file(m, kRegisteredNamesImportName);
    if (std::FILE* file = m.platform.open_file(import, "rb")) {
        std::fclose(file);
        char import_path[sizeof m.home_file_buffer];
        copy_bounded(import_path, import, sizeof import_path - 1);
        load_registered_names(m, import_path, 0);
        save_registered_names(m, path);
        m.platform.remove_file(import_path);
    }
}

// Eight bytes, the first one lowest.
uint64_t load_le64(const char* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

// Whether the texts in two buffers of kHostTextSize bytes are equal. The
// server watch runs this on every ca call, so it takes eight bytes at a time:
// a word counts up to the first NUL of a, which a must hold, so that no read
// leaves either buffer.
bool same_text(const char* a, const char* b) {
    constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
    for (int at = 0; at < kHostTextSize; at += 8) {
        const uint64_t x = load_le64(a + at), y = load_le64(b + at);
        // The lowest flagged byte is a's first NUL (the flags above it may be wrong).
        const uint64_t nuls = (x - kOnes) & ~x & kHighs;
        const uint64_t differ = x ^ y;
        if (nuls == 0) {
            if (differ != 0) return false;
            continue;
        }
        const int counted = std::countr_zero(nuls) / 8 + 1;
        const uint64_t mask = counted == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * counted)) - 1;
        return (differ & mask) == 0;
    }
    return false;  // a held no NUL
}

void service_datagram_socket(Module& m, HostInterface* host) {
    KX_STEP("socket");
    if (m.settings.net_port == 0) {
        if (m.datagram_socket >= 0) {
            m.platform.udp_close(m.datagram_socket);
            m.datagram_socket = -1;
        }
        return;
    }
    // After a failed bind the socket is kept open until the next pass
    // closes it, now that the setting is 0.
    if (m.datagram_socket < 0 && open_datagram_socket(m) != SocketOpening::bound) return;
    drain_datagram_socket(m, host);
}

void send_master_datagram(Module& m, HostInterface* host) {
    if (m.settings.lan != 0 || m.name_cache_count != 0 || m.master_address[0] == '\0' ||
        m.master_datagrams >= kMaxMasterDatagrams || host->host_send_to == nullptr) {
        return;
    }
    int n = format_bounded(m.work_buffer, kWorkBufferSize + 1, shared::kMasterHelloFormat, m.random_tag, 67);
    if (n < 0) n = static_cast<int>(std::strlen(m.work_buffer));
    host->host_send_to(m.master_address, kMasterPort, n + 1, m.work_buffer);
    count_outbound(m.link, m.platform.tick(), static_cast<uint32_t>(n + 1));
    char shown[64];
    format_bounded(shown, sizeof shown, shared::kMasterHelloFormat, kSentSecret, 67);
    char to[32];
    format_bounded(to, sizeof to, "%s:%u", m.master_address, unsigned(kMasterPort));
    record_master_datagram(m, to, "master hello", shown, n + 1);
    m.master_datagrams += 1;
}

void timed_report(Module& m, HostInterface* host, uint32_t t0) {
    if (m.report_poll_tick != 0 && elapsed_ticks(t0, m.report_poll_tick) < int32_t(kHalfMinuteMs)) return;
    m.report_poll_tick = t0;
    m.work_buffer[0] = '\0';
    kx_word result = call_service(host, KX_SVC_TIMED_REPORT, m.work_buffer);
    if (result == 0 || m.work_buffer[0] == '\0' || host->host_service == nullptr) return;
    answer_status(m, host, kTimedReportStatus);
    console_print(m, 1, "Host report: %s", m.work_buffer);
    set_last_check_status(m, kTimedReportStatus);
}

struct GuardedCycle {
    Module* m;
    HostInterface* host;
    int budget;
    bool first;
    bool enabled_before;
    bool threw;
};

void guarded_part(void* context) {
    auto* c = static_cast<GuardedCycle*>(context);
    Module& m = *c->m;
    try {
        bool work = !(m.cycle_parity == 1 && !c->first) && m.initialised;
        if (work) {
            run_work_pass(m, c->host);
        } else if (m.initialised && m.enabled && m.server_connected) {
            run_screenshot_step(m, c->host, m.platform.tick());
        }
        if (m.cycle_parity == 1 || c->first) run_event_pass(m, c->host, c->budget, c->enabled_before);
    } catch (...) {
        c->threw = true;
    }
}

struct GuardedStep {
    Module* m;
    HostInterface* host;
    uint32_t now;
    bool threw;
};

void guarded_screenshot_step(void* context) {
    KX_STEP("screenshot step");
    auto* c = static_cast<GuardedStep*>(context);
    try {
        run_screenshot_step(*c->m, c->host, c->now);
    } catch (...) {
        c->threw = true;
    }
}

// A screenshot in progress takes its share of a throttled call too, under
// the same guard as a cycle.
[[gnu::noinline]] void run_guarded_screenshot_step(Module& m, HostInterface* host, uint32_t now) {
    GuardedStep step{&m, host, now, false};
    const GuardOutcome outcome = m.platform.guarded_call(guarded_screenshot_step, &step);
    if (outcome == GuardOutcome::fault || step.threw) {
        m.exception_count += 1;
        if (m.settings.ignore_exceptions != 1) console_print(m, 0, "O/S Exception Notice");
    }
}

}  // namespace

namespace {

// The watch's work on the first calls only: the player identifier and the
// game's version. Kept out of line, away from the path of throttled calls.
[[gnu::noinline, gnu::cold]] void settle_identity_and_version(Module& m, HostInterface* host) {
    if (m.cycle_calls >= 4 && m.identity_text[0] == '\0') obtain_identity(m);
    if (m.cycle_calls >= 4 && host->player_id_text[0] == '\0' && m.identity_text[0] != '\0') {
        copy_bounded(host->player_id_text, m.identity_text, KX_PLAYER_ID_SIZE - 1);
    }
    if (m.game_version_text[0] == '\0') {
        read_cvar(host, kGameVersionCvar, m.game_version_text);
        if (m.game_version_text[0] == '\0') copy_bounded(m.game_version_text, kUnknownGameVersion, 255);
        console_print(m, 0, "Game Version [%s]", m.game_version_text);
    }
}

// The server watch in two halves. The first: the per-call bookkeeping, then
// the host's answer to which server it is on, in server_watch_buffer.
inline void ask_server_address(Module& m, HostInterface* host) {
    m.cycle_calls += 1;
    if ((m.cycle_calls >= 4 && (m.identity_text[0] == '\0' || host->player_id_text[0] == '\0')) ||
        m.game_version_text[0] == '\0') {
        settle_identity_and_version(m, host);
    }
    // Not cleared on every call: a host that writes nothing reads as no
    // server, and the text is ended within the buffer whatever the host wrote.
    char* server = m.server_watch_buffer;
    static_assert(sizeof m.server_watch_buffer == kHostTextSize && sizeof m.host_server_text == kHostTextSize);
    server[0] = '\0';
    if (host->host_service != nullptr) {
        host->host_service(KX_SVC_SERVER_ADDRESS, server);
        server[kHostTextSize - 1] = '\0';
    }
}

// A new answer from the host: the server's address and port, and the
// per-server state of the other parts reset.
[[gnu::noinline]] void act_on_server_change(Module& m) {
    KX_STEP("server change");
    const char* server = m.server_watch_buffer;
    copy_bounded(m.host_server_text, server, 255);
    if (const char* colon = std::strchr(server, ':')) {
        size_t n = static_cast<size_t>(colon - server);
        copy_bounded(m.server_address, server, n < 32 ? n : 32);
        m.server_port = static_cast<uint16_t>(parse_decimal(colon + 1));
    } else {
        m.server_address[0] = '\0';
        m.server_port = 0;
    }
    reset_for_new_server(m);
    // An empty text is what the host reports when it is on no server at all.
    m.server_connected = server[0] != '\0' && !equals_ignore_case(server, kNoServerMarker);
    reset_handshake_for_server(m, m.server_connected);
    reload_registered_names(m);
    if (m.server_connected) {
        console_print(m, 0, "Kestrix Client connected to server %s", m.host_server_text);
        m.connect_time = m.platform.tick();
    } else {
        console_print(m, 0, "Kestrix Client left the game server");
        m.connect_time = 0;
    }
}

// The second half: the answer against the last one.
inline void compare_server_address(Module& m) {
    if (!same_text(m.server_watch_buffer, m.host_server_text)) act_on_server_change(m);
}

}  // namespace

void watch_server(Module& m, HostInterface* host, uint32_t) {
    ask_server_address(m, host);
    compare_server_address(m);
}

void run_work_pass(Module& m, HostInterface* host) {
    KX_STEP("work pass");
    Platform& p = m.platform;
    uint32_t t0 = p.tick();
    if (!m.enabled) return;
    if (m.cycle_calls == 5) {
        KX_STEP("surface");
        open_surface(m);
        load_palette(m);
    }
    service_datagram_socket(m, host);
    if (!m.server_connected) return;
    check_awaited_answer(m, t0);
    continue_agent_update(m, host, t0);
    evaluate_next_cvar_check(m, host, t0);
    import_pending_directory(m, host);
    drain_send_queue(m, host, t0);
    if (elapsed_ticks(p.tick(), t0) >= kWorkPassBudgetMs) return;
    complete_master_transfers(m, host, t0);
    if (elapsed_ticks(t0, m.half_minute_tick) >= int32_t(kHalfMinuteMs)) {
        m.half_minute_tick = t0;
        send_master_datagram(m, host);
    }
    run_protection_scans(m, host, t0);
    run_screenshot_slots(m, host, t0);
    timed_report(m, host, t0);
    run_master_query(m, host, t0);
    schedule_memory_range_scan(m, t0);
}

void run_frame_cycle(Module& m, HostInterface* host, int budget) {
    // The clock is read between the host's answer and its comparison: the
    // host has only just written the text, and a read of eight bytes that
    // several of its writes cover waits until they have all reached memory,
    // longer than the rest of a throttled call; the clock read hides that.
    if (m.initialised) ask_server_address(m, host);
    uint32_t now = m.platform.tick();
    if (m.initialised) {
        compare_server_address(m);
        if (m.enabled && m.server_connected) run_scan_step(m, host, now);
    }
    if (elapsed_ticks(now, m.last_cycle_tick) < m.settings.sleep_ms) {
        if (m.initialised && m.enabled && m.server_connected && screenshot_in_progress(m.screenshots)) {
            run_guarded_screenshot_step(m, host, now);
        }
        return;
    }
    bool first = m.last_cycle_tick == 0;
    m.last_cycle_tick = now;
    m.cycle_parity = (m.cycle_parity + 1) % 2;

    GuardedCycle cycle{&m, host, budget, first, m.enabled, false};
    GuardOutcome outcome = m.platform.guarded_call(guarded_part, &cycle);
    if (outcome == GuardOutcome::fault || cycle.threw) {
        // Whatever the cycle was in the middle of is over; a fault unwound
        // nothing, so the passes' own clean-up has not run.
        settle_event_pass(m.events);
        forget_inbound_packet(m.link);
        m.datagram_from_socket = false;
        m.exception_count += 1;
        if (m.settings.ignore_exceptions != 1) console_print(m, 0, "O/S Exception Notice");
    }
}

}  // namespace kx
