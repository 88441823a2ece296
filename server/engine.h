// The anti-cheat session engine behind kestrix/server.h: every client of
// one game server, from the handshake to violations, screenshots, updates
// and scans, with the bounds of what one client may cost. No threads: the
// caller passes the time in frame() and reads what comes out.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrix/server.h"
#include "kxpeer/answers.h"
#include "kxpeer/screenshot_receiver.h"
#include "kxpeer/server_link.h"
#include "kxpeer/scans.h"
#include "client_bounds.h"
#include "package_cache.h"
#include "rules.h"

namespace kx::server {

using kx::peer::Bytes;

// The C settings with their texts copied and their defaults filled in.
struct Settings {
    int max_clients = 64;
    std::string screenshot_folder, package_folder, rules_file, signatures_file;
    std::string probe_text = "Kestrix anti-cheat on this server";
    std::string assigned_id;
    int agent_version = 0;
    bool kick_on_violation = false;
    bool kick_on_finding = false;
    uint32_t screenshot_period_ms = 0;
    std::array<int32_t, 5> screenshot_area{800, 600, 50, 50, 4};
    uint32_t scan_period_ms = 300000;
    uint32_t screenshot_timeout_ms = 300000;
    bool report_messages = false;
    kx_server_event_fn on_event = nullptr;
    kx_server_send_fn send = nullptr;
    void* user = nullptr;
    kx_server_bounds bounds{};
};

// Fills the defaults of a bounds struct's zero fields.
kx_server_bounds bounds_with_defaults(const kx_server_bounds& given);

class Engine {
public:
    explicit Engine(const Settings& settings);

    kx_server_error client_entered(int slot, const std::string& name, const std::string& address);
    kx_server_error client_left(int slot);
    kx_server_error client_rename(int slot, const std::string& name);
    kx_server_error client_payload(int slot, const uint8_t* data, size_t size);
    kx_server_error frame(uint64_t now_ms);

    kx_server_error next_payload(int slot_wanted, int* slot, void* buffer, size_t capacity, size_t* size);
    kx_server_error next_event(kx_server_event& event);
    kx_server_error client_info(int slot, kx_server_client_state& state) const;

    kx_server_error set_rules(const std::string& text, int* error_line);
    kx_server_error set_signatures(const std::string& text, int* error_line);

    kx_server_error update_settings(const Settings& next);
    const Settings& settings() const { return settings_; }
    void set_screenshot_folder(const std::string& folder) { settings_.screenshot_folder = folder; }
    kx_server_error query(int slot, const Bytes& message, const std::string& what);
    kx_server_error request_screenshot(int slot, int* request_number);
    kx_server_error request_scan(int slot, const std::string& scan, const std::string& argument);
    kx_server_error want_agent_version(int slot, int version);

    // Files of the package folder read from disk (each once).
    size_t package_reads() const { return packages_.reads(); }
    PackageCache& packages() { return packages_; }

private:
    struct Shot {
        int number = 0;
        uint64_t asked_at = 0;
        bool periodic = false;
    };
    struct Outgoing {
        uint64_t serial = 0;
        Bytes bytes;
    };
    struct Client {
        bool entered = false;
        std::string name, address;
        std::unique_ptr<kx::peer::ServerLink> link;
        int agent_version = 0;
        bool keyed_noted = false;
        bool awaiting_identifier = false;  // a plain frame went out since the last session id taken
        bool reprobe = false;              // frames under another session came: ask who speaks
        uint64_t entered_at = 0, keyed_at = 0, last_list_request = 0, heard_at = 0;
        std::optional<uint64_t> probe_at, version_at;
        bool unanswered_logged = false;
        bool clock_started = false;
        uint32_t logged_session = 0;  // the session whose identifier answer was logged

        std::deque<Outgoing> out;

        std::shared_ptr<ServedPackage> package;
        size_t next_piece = 0;
        bool sending = false;
        uint32_t piece_requests = 0;
        bool update_wanted = false;  // want_agent_version(): a delivery is due once keyed again
        std::string delivered;

        kx::peer::ScreenshotReceiver screenshots;
        std::vector<Shot> shots;
        int next_shot = 1;
        uint64_t next_periodic_at = 0;
        uint64_t next_scan_at = 0;

        // Rules the client's value is outside of now, by rule number: a
        // breach is one violation however often the module reports it.
        struct Breach {
            uint64_t reported_at = 0, asked_at = 0;
        };
        std::map<size_t, Breach> breaches;
        std::string last_violation;
        uint32_t violations = 0, saved_shots = 0, findings = 0, dropped = 0;
        bool kicked_for_finding = false;  // one kick per stay, however many findings follow
        // Findings already logged in this stay (signature, kind and detail):
        // a server's own repeated scans and the module's schedule may both
        // tell the same cheat; the operator hears it once.
        std::set<std::string> told_findings;

        WindowBudget frame_messages, minute_messages, minute_bytes, minute_packages, minute_restarts;
        LogLimiter log;
    };
    struct QueuedEvent {
        kx_server_event event{};
        Bytes data;
    };

    bool valid(int slot) const { return slot >= 0 && slot < int(clients_.size()); }
    std::string who(int slot) const;
    void log(int slot, const std::string& text);
    kx_server_event blank_event(kx_server_event_kind kind, int slot) const;
    void emit(kx_server_event& event, Bytes data = {});

    // Frames and queues (or hands over) one message; false when the client
    // holds too many or its byte budget is spent.
    bool send(int slot, const Bytes& message);
    void deliver(int slot, Bytes framed);
    void send_rules(int slot, size_t from);
    void send_signatures(int slot);
    void kick_for_finding(int slot, const kx::peer::ScanFinding& finding);

    bool admit_plain(int slot, const uint8_t* data, size_t size, bool& cheap);
    void take(int slot, kx::peer::ServerLink::Received& got);
    void take_screenshot_message(int slot, kx::peer::ScreenshotReceiver::Event event, const Bytes& message);
    void serve_package(int slot, const kx::peer::PackageRequest& request);
    void serve_piece_request(int slot, const kx::peer::PieceRequest& request);
    void note_keyed(int slot);
    void take_cvar_report(int slot, const kx::peer::CvarReport& report);
    void violation(int slot, const kx::peer::CvarReport& report, const Rule& rule);
    void breaches_tick(int slot);
    void start_link(int slot);
    void tick(int slot);
    void send_pieces(int slot);
    void screenshots_tick(int slot);
    void save_screenshot(int slot, const Shot& shot, const kx::peer::Upload& upload);
    kx::peer::VersionInfo new_version(int agent_version);
    void preload_packages(int agent_version);

    Settings settings_;
    kx_server_bounds bounds_;
    std::vector<Client> clients_;
    Rules rules_;
    std::vector<kx::peer::ScanSignature> signatures_;
    PackageCache packages_;
    std::deque<QueuedEvent> events_;
    uint64_t events_dropped_ = 0;
    Bytes current_message_;  // what the last MESSAGE event's data points at
    uint64_t now_ = 0;
    uint64_t serial_ = 0;
};

}  // namespace kx::server
