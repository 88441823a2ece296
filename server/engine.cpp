/*
 * Runs the server's side of the link with each client's module: the host reports clients, their
 * payloads and the time, and gets back payloads to send and events to read. Each tick moves a
 * slot's link on: probes until the session is known, version messages until it is keyed, then
 * rules, signatures, screenshots and scans. Incoming payloads pass the bounds in client_payload
 * and are sorted by kind in take. Outgoing payloads and events go to the host's callbacks if set,
 * otherwise into queues the host empties. Timing rests on now_, which frame moves on, so frame
 * must be called regularly. No lock is taken, so calls must not overlap.
 */
#include "engine.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>

#include "kestrix/shared_values.h"
#include "kxpeer/answers.h"
#include "kxpeer/messages.h"
#include "kxpeer/queries.h"
#include "kxpeer/update.h"
#include "signatures.h"

#if defined(KX_HAVE_SODIUM)
#include <sodium.h>
#endif

namespace kx::server {

namespace {

// The shortest wait between two probes, both while no session is known and after frames under a
// foreign session.
constexpr uint64_t kProbeIntervalMs = 1000;
// The version message is repeated at this pace until the link is keyed, so one lost message does
// not stop the handshake.
constexpr uint64_t kVersionIntervalMs = 2000;
constexpr uint64_t kUnansweredMs = 60000;  // a module that says nothing this long is noted
constexpr uint64_t kMinuteMs = 60000;
constexpr uint64_t kFirstScanMs = 30000;   // the schedule's first scan after the handshake
constexpr uint64_t kSilenceProbeMs = 20000; // a linked client this quiet is asked which session it holds
// The module repeats its report of a broken rule every 10 s while the value
// stays outside; a breach not reported again for this long is asked about.
constexpr uint64_t kBreachQuietMs = 15000;
constexpr size_t kMaxEvents = 4096;        // events not read; the oldest go first
// Callers of the C API are refused above this count; the constructor clamps any others to it.
constexpr int kMaxClients = 1024;

// Source of the link numbers and the assigned ids. sodium_init may be called again and again: it
// gives 0 the first time, 1 later and -1 on failure, and on failure the standard random device is
// used instead.
uint32_t secure_random() {
#if defined(KX_HAVE_SODIUM)
    if (sodium_init() >= 0) return randombytes_random();
#endif
    static std::random_device device;
    return uint32_t(device());
}

// A client's texts as the log shows them: one line, control bytes escaped.
std::string readable(const std::string& text, size_t most = 200) {
    // The limit counts bytes of the input. A newline becomes the four characters \x0A, so the
    // result can be up to four times as long as the limit, plus the dots.
    std::string out;
    for (size_t i = 0; i < text.size() && i < most; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The backslash is escaped as well, so a client that sends the characters \x0A cannot make
        // them look like an escaped newline.
        if (c < 32 || c > 126 || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += char(c);
        }
    }
    if (text.size() > most) out += "...";
    return out;
}

// Cuts the text to the field and always ends it with a zero: a field of 32 bytes takes 31 bytes of
// text.
template <size_t N>
void copy_text(char (&field)[N], const std::string& text) {
    const size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// 0 means not given, so a bound cannot be set to zero this way.
uint32_t or_default(uint32_t value, uint32_t fallback) { return value != 0 ? value : fallback; }

// Local time. The Windows function takes the same two arguments in the opposite order.
std::string stamp() {
    const std::time_t t = std::time(nullptr);
    std::tm parts{};
#if defined(_WIN32)
    localtime_s(&parts, &t);
#else
    localtime_r(&t, &parts);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
    return text;
}

// Always eight digits, so 255 gives 000000FF and four of them make an id of fixed length.
std::string hex8(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", unsigned(value));
    return text;
}

}  // namespace

// Values that are not 0 are kept as given. struct_size is set to this library's own, whatever came
// in.
kx_server_bounds bounds_with_defaults(const kx_server_bounds& given) {
    kx_server_bounds b = given;
    b.struct_size = sizeof b;
    b.messages_per_frame = or_default(b.messages_per_frame, 64);
    b.messages_per_minute = or_default(b.messages_per_minute, 6000);
    b.pieces_per_frame = or_default(b.pieces_per_frame, 1);
    // 4u << 20 is 4194304 bytes. deliver counts every outgoing frame against it, but only package
    // pieces wait for it.
    b.bytes_per_minute = or_default(b.bytes_per_minute, 4u << 20);
    b.log_lines_per_minute = or_default(b.log_lines_per_minute, 60);
    b.package_requests_per_minute = or_default(b.package_requests_per_minute, 6);
    b.restarts_per_minute = or_default(b.restarts_per_minute, 3);
    b.queued_payloads = or_default(b.queued_payloads, 512);
    return b;
}

// The number of slots is fixed here and no method below changes it, so a reference to a Client
// stays good across calls; a reset assigns a new value in the same place.
Engine::Engine(const Settings& settings)
    : settings_(settings),
      bounds_(bounds_with_defaults(settings.bounds)),
      clients_(size_t(std::clamp(settings.max_clients, 1, kMaxClients))),
      packages_(settings.package_folder) {
    preload_packages(settings_.agent_version);
}

// The packages of the agent version clients must run, read before the
// first client asks, so that no client's frame pays for reading them.
void Engine::preload_packages(int agent_version) {
    // Version 0 lets clients run any agent, so there is no package to prepare.
    if (agent_version <= 0 || !packages_.has_folder()) return;
    for (const char platform : {'l', 'w'}) {
        // Called just to fill the cache. A missing package is no error here; serve_package logs it
        // when a client asks.
        packages_.get(kx::peer::package_file_name({'a', platform, uint32_t(agent_version)}));
    }
}

// The slot must be valid. The name comes from outside, so it is escaped and cut at 40 bytes before
// it enters a log line.
std::string Engine::who(int slot) const {
    return "client " + std::to_string(slot) + " (" + readable(clients_[size_t(slot)].name, 40) + ")";
}

// Fields not set here are zero, which makes ok 0 until a caller sets it. Slot -1 marks an event of
// no single client.
kx_server_event Engine::blank_event(kx_server_event_kind kind, int slot) const {
    kx_server_event e{};
    e.kind = kind;
    e.slot = slot;
    e.time_ms = now_;
    return e;
}

// With a callback the event is handed over at once and nothing is queued. The bytes move into
// current_message_, which the next emit replaces, so a callback must copy what it wants to keep.
void Engine::emit(kx_server_event& event, Bytes data) {
    if (settings_.on_event != nullptr) {
        current_message_ = std::move(data);
        // Only message events get data and size here. A screenshot event already carries the
        // file's size, which must not be overwritten.
        if (event.kind == KX_SERVER_EVENT_MESSAGE) {
            event.data = current_message_.empty() ? nullptr : current_message_.data();
            event.size = current_message_.size();
        }
        settings_.on_event(settings_.user, &event);
        return;
    }
    if (events_.size() >= kMaxEvents) {
        events_.pop_front();
        ++events_dropped_;
    }
    // The data pointer is left unset while the event waits: the bytes still move, and next_event
    // sets it once they are in their final place.
    events_.push_back(QueuedEvent{event, std::move(data)});
}

// Lines of a client count against its limit; lines with slot -1 skip it.
void Engine::log(int slot, const std::string& text) {
    if (valid(slot)) {
        std::string summary;
        // With a limit of 60 and 75 lines in one minute, 15 are left out, and the first line of
        // the next window comes after one saying so. That summary is emitted directly and does not
        // use up the limit.
        if (!clients_[size_t(slot)].log.admit(now_, summary)) return;
        if (!summary.empty()) {
            kx_server_event e = blank_event(KX_SERVER_EVENT_LOG, slot);
            copy_text(e.text, "Kestrix: " + who(slot) + ": " + summary);
            emit(e);
        }
    }
    kx_server_event e = blank_event(KX_SERVER_EVENT_LOG, slot);
    copy_text(e.text, "Kestrix: " + text);
    emit(e);
}

// Takes a finished frame. It is the single way out for payloads, so both the byte count and the
// choice between callback and queue sit here.
void Engine::deliver(int slot, Bytes framed) {
    Client& c = clients_[size_t(slot)];
    // The result is ignored: probes, rules and queries go out even when the minute's bytes are
    // spent. Only send_pieces looks before it sends.
    c.minute_bytes.take(now_, framed.size());
    if (settings_.send != nullptr) {
        settings_.send(settings_.user, slot, framed.data(), framed.size());
        return;
    }
    // A full queue loses its oldest frame, not the new one, and the loss is counted for
    // client_info.
    if (c.out.size() >= bounds_.queued_payloads) {
        c.out.pop_front();
        ++c.dropped;
    }
    // The serial runs across all clients, so next_payload can tell which of several queues holds
    // the oldest frame.
    c.out.push_back(Outgoing{++serial_, std::move(framed)});
}

bool Engine::send(int slot, const Bytes& message) {
    Client& c = clients_[size_t(slot)];
    if (!c.link) return false;
    // Until the link is keyed, a frame makes the module name its session, and admit_plain takes
    // such an answer only while this flag is set. It is set before deliver, because the host's
    // callback runs inside it.
    if (!c.link->keyed()) c.awaiting_identifier = true;
    deliver(slot, c.link->frame(message));
    return true;
}

// Sends the rule lines from the given one on, as many to a message as fit. If four fit, ten lines
// go out in messages starting at 0, 4 and 8. A start past the end sends nothing.
void Engine::send_rules(int slot, size_t from) {
    const std::vector<std::string>& lines = rules_.lines;
    while (from < lines.size()) {
        size_t sent = 0;
        send(slot, kx::peer::cvar_check_message(lines, from, &sent));
        // When no line was taken, from would not move and the loop would not end.
        if (sent == 0) break;
        from += sent;
    }
}

void Engine::send_signatures(int slot) {
    if (signatures_.empty()) return;
    for (const Bytes& message : kx::peer::signature_messages(signatures_, true)) send(slot, message);
}

// Each call draws new link numbers. An id from the settings wins; otherwise four random values
// make one of 32 hex digits.
kx::peer::VersionInfo Engine::new_version(int agent_version) {
    kx::peer::VersionInfo version;
    version.wanted_agent_version = agent_version;
    for (uint32_t& n : version.link_numbers) n = secure_random();
    version.assigned_id = !settings_.assigned_id.empty()
                              ? settings_.assigned_id
                              : hex8(secure_random()) + hex8(secure_random()) + hex8(secure_random()) + hex8(secure_random());
    return version;
}

// Reads c.agent_version, so that must be set before. Clearing the two times makes the next tick
// send without waiting for an interval.
void Engine::start_link(int slot) {
    Client& c = clients_[size_t(slot)];
    c.link = std::make_unique<kx::peer::ServerLink>(new_version(c.agent_version));
    c.keyed_noted = false;
    c.entered_at = now_;
    // At time 0 no frame has passed the time yet, and tick sets the start later. Otherwise a host
    // clock whose first value is 5000000 would make the client look 5000 s late at once and log it
    // as unanswered.
    c.clock_started = now_ != 0;
    c.probe_at.reset();
    c.version_at.reset();
    c.unanswered_logged = false;
}

kx_server_error Engine::client_entered(int slot, const std::string& name, const std::string& address) {
    if (!valid(slot)) return KX_SERVER_ERROR_ARGUMENT;
    // A slot entered twice closes the former client first, so its closing line with the counts is
    // still logged.
    if (clients_[size_t(slot)].entered) client_left(slot);
    Client& c = clients_[size_t(slot)];
    // Replaces the whole state, so no count, breach or package of the slot's former client reaches
    // the new one.
    c = Client{};
    c.entered = true;
    c.name = name;
    c.address = address;
    c.agent_version = settings_.agent_version;
    // Window 0 does not roll over by itself; tick resets this budget once per frame.
    c.frame_messages = WindowBudget(bounds_.messages_per_frame, 0);
    c.minute_messages = WindowBudget(bounds_.messages_per_minute, kMinuteMs);
    c.minute_bytes = WindowBudget(bounds_.bytes_per_minute, kMinuteMs);
    c.minute_packages = WindowBudget(bounds_.package_requests_per_minute, kMinuteMs);
    c.minute_restarts = WindowBudget(bounds_.restarts_per_minute, kMinuteMs);
    // Must come before the log call below, which asks this limiter; name and agent version are
    // needed by then as well.
    c.log = LogLimiter(bounds_.log_lines_per_minute);
    start_link(slot);
    log(slot, who(slot) + " entered" + (address.empty() ? "" : " from " + readable(address, 64)) + ": handshake");
    // The first probe goes at once: the module's answer may come before the next frame.
    send(slot, kx::peer::console_message(settings_.probe_text, false));
    return KX_SERVER_OK;
}

kx_server_error Engine::client_left(int slot) {
    if (!valid(slot)) return KX_SERVER_ERROR_ARGUMENT;
    Client& c = clients_[size_t(slot)];
    if (!c.entered) return KX_SERVER_ERROR_NO_CLIENT;
    // Logged before the reset, which wipes the name and the counts.
    log(slot, who(slot) + " left: " + std::to_string(c.violations) + " violation(s), " + std::to_string(c.saved_shots) +
                  " screenshot(s) saved, " + std::to_string(c.dropped) + " frame(s) dropped");
    c = Client{};
    return KX_SERVER_OK;
}

kx_server_error Engine::client_rename(int slot, const std::string& name) {
    if (!valid(slot)) return KX_SERVER_ERROR_ARGUMENT;
    if (!clients_[size_t(slot)].entered) return KX_SERVER_ERROR_NO_CLIENT;
    clients_[size_t(slot)].name = name;
    return KX_SERVER_OK;
}

// Plain frames carry the module's session id. Only the session that
// answered this server's own plain frame is taken; a frame naming another
// is dropped, and makes this side ask again who speaks (a module that
// restarted answers with its new session, at most restarts_per_minute).
bool Engine::admit_plain(int slot, const uint8_t* data, size_t size, bool& cheap) {
    Client& c = clients_[size_t(slot)];
    // The session id in bytes 4 to 7, lowest byte first: 78 56 34 12 reads as 0x12345678. The
    // caller has checked that the header is there.
    const uint32_t header = uint32_t(data[4]) | uint32_t(data[5]) << 8 | uint32_t(data[6]) << 16 | uint32_t(data[7]) << 24;
    const auto identifier = kx::peer::parse_identifier_answer(Bytes(data + 8, data + size));
    // An identifier answer names its session twice, in the header and in the message; the two must
    // agree.
    if (identifier && identifier->session_id != header) return false;
    const uint32_t known = c.link->session_id();
    // No session is known yet: only an identifier answer to a frame of this side is accepted.
    // Clearing the flag lets one question admit one answer.
    if (known == 0) {
        if (!identifier || !c.awaiting_identifier) return false;
        c.awaiting_identifier = false;
        return true;
    }
    if (header != known) {
        // The budget comes last in the condition, so a restart is counted only when the frame
        // really is an answer that was asked for.
        if (identifier && c.awaiting_identifier && c.minute_restarts.take(now_)) {
            c.awaiting_identifier = false;
            return true;
        }
        // tick sees this and sends a probe, which gives a restarted module the chance to answer
        // with its new session.
        c.reprobe = true;
        return false;
    }
    // The known session saying again who it is costs nothing here.
    cheap = identifier.has_value();
    return true;
}

// Bounds are applied before the frame is opened, so a flood costs little work. Dropped frames are
// counted and mostly return OK; only an oversized one returns an error to the host.
kx_server_error Engine::client_payload(int slot, const uint8_t* data, size_t size) {
    if (!valid(slot) || (data == nullptr && size > 0)) return KX_SERVER_ERROR_ARGUMENT;
    Client& c = clients_[size_t(slot)];
    if (!c.entered) return KX_SERVER_ERROR_NO_CLIENT;
    if (size > KX_SERVER_MAX_PAYLOAD) {
        ++c.dropped;
        return KX_SERVER_ERROR_LIMIT;
    }
    if (!c.link) return KX_SERVER_OK;
    if (!c.frame_messages.take(now_)) {
        ++c.dropped;
        return KX_SERVER_OK;
    }
    bool cheap = false;
    // The length is tested first, because byte 3 and the header that admit_plain reads must exist.
    // Other frames go straight to the minute's budget.
    if (size >= size_t(kx::shared::kPlainHeaderLength) && data[3] == 'P' && !admit_plain(slot, data, size, cheap)) {
        ++c.dropped;
        return KX_SERVER_OK;
    }
    // A repeated identifier answer of the known session does not use the minute's budget, though
    // it did use the frame's.
    if (!cheap && !c.minute_messages.take(now_)) {
        ++c.dropped;
        // True at the first refusal of a window only, so a flood leaves one log line a minute.
        if (c.minute_messages.refused() == 1) {
            log(slot, who(slot) + " sends more than " + std::to_string(bounds_.messages_per_minute) +
                          " messages a minute: the rest of this minute's are dropped");
        }
        return KX_SERVER_OK;
    }
    kx::peer::ServerLink::Received got = c.link->receive(Bytes(data, data + size));
    // An unreadable frame returns before heard_at is set, so it does not count as a sign of life
    // and the silence probe in tick still comes.
    if (got.frame.status != kx::peer::FrameStatus::ok) {
        ++c.dropped;
        log(slot, "unreadable frame from " + who(slot));
        return KX_SERVER_OK;
    }
    c.heard_at = now_;
    take(slot, got);
    return KX_SERVER_OK;
}

// Only logs what the receiver made of the message. A finished upload is picked up later by
// screenshots_tick, so no file is written here.
void Engine::take_screenshot_message(int slot, kx::peer::ScreenshotReceiver::Event event, const Bytes& message) {
    using Event = kx::peer::ScreenshotReceiver::Event;
    Client& c = clients_[size_t(slot)];
    if (event == Event::notice) {
        // Takes the newest notice, so it relies on the receiver having stored it before it
        // reported the event.
        const kx::peer::ScreenshotNotice& n = c.screenshots.notices().back();
        log(slot, who(slot) + ": screenshot " + std::to_string(n.sequence) +
                      (n.failed ? ": the screen capture failed, the game's own frame is taken instead"
                                : " is ready, MD5 " + readable(n.digest_hex, 32)));
    } else if (event == Event::header) {
        if (const auto header = kx::peer::parse_upload_header(message)) {
            log(slot, who(slot) + ": upload " + std::string(1, header->kind) + ": " + readable(header->name, 64) + ", " +
                          std::to_string(header->length) + " bytes");
        }
    } else if (event == Event::rejected) {
        log(slot, "screenshot message from " + who(slot) + " that does not fit");
    }
}

// Takes an opened message through fixed stages: the raw report, screenshots, the state of the
// handshake, then the parsers, of which the first that matches wins. A new kind of message belongs
// in that last chain.
void Engine::take(int slot, kx::peer::ServerLink::Received& got) {
    Client& c = clients_[size_t(slot)];
    if (settings_.report_messages) {
        kx_server_event e = blank_event(KX_SERVER_EVENT_MESSAGE, slot);
        e.ok = got.enciphered ? 1 : 0;
        // The message is copied, not moved, since everything below still reads it.
        emit(e, got.message);
    }
    // A message that belongs to a screenshot ends here and is not offered to the parsers below.
    const auto screenshot_event = c.screenshots.take(got.message);
    if (screenshot_event != kx::peer::ScreenshotReceiver::Event::none) {
        take_screenshot_message(slot, screenshot_event, got.message);
        return;
    }
    // The identifier may be repeated many times; it is logged once for each new session.
    if (got.identifier && got.identifier->session_id != c.logged_session) {
        c.logged_session = got.identifier->session_id;
        log(slot, who(slot) + ": identifier answer: session " + hex8(got.identifier->session_id) + ", player " +
                      readable(got.identifier->player_id, 40));
    }
    if (got.restarted) {
        log(slot, "the module of " + who(slot) + " restarted: handshake again");
        // With version_at cleared the next tick sends the version message at once, and with
        // keyed_noted false the new session gets rules and signatures again.
        c.version_at.reset();
        c.keyed_noted = false;
        kx_server_event e = blank_event(KX_SERVER_EVENT_RESTARTED, slot);
        e.code = int32_t(got.identifier->session_id);
        emit(e);
    }
    // Done before the parsers, so the connected event comes ahead of events that this same message
    // causes.
    if (c.link->keyed() && !c.keyed_noted) note_keyed(slot);

    if (got.status) {
        kx_server_event e = blank_event(KX_SERVER_EVENT_STATUS, slot);
        e.number = *got.status;
        emit(e);
    }
    if (const auto asked = kx::peer::parse_cvar_list_request(got.message)) {
        // 0 in this field means the list was not asked for, so a request at time 0 is stored as 1.
        c.last_list_request = now_ == 0 ? 1 : now_;
        // The module names the line it wants to go on from; a negative one starts at the first.
        send_rules(slot, size_t(std::max(*asked, 0)));
    } else if (const auto report = kx::peer::parse_cvar_report(got.message)) {
        take_cvar_report(slot, *report);
    } else if (const auto request = kx::peer::parse_package_request(got.message)) {
        serve_package(slot, *request);
    } else if (const auto piece = kx::peer::parse_piece_request(got.message)) {
        serve_piece_request(slot, *piece);
    } else if (const auto bindings = kx::peer::parse_binding_list(got.message)) {
        kx_server_event e = blank_event(KX_SERVER_EVENT_BINDINGS, slot);
        e.number = bindings->count;
        std::string text;
        // One key=command pair on each line. Escaping keeps a newline inside a command from
        // looking like another pair.
        for (const auto& [key, command] : bindings->bindings) text += readable(key, 32) + "=" + readable(command, 200) + "\n";
        copy_text(e.text, text);
        emit(e);
    } else if (const auto text = kx::peer::parse_distress(got.message)) {
        log(slot, "distress report from " + who(slot) + ": " + readable(*text));
    } else if (const auto finding = kx::peer::parse_scan_finding(got.message)) {
        constexpr size_t kToldFindings = 64;
        const std::string key = std::to_string(finding->signature_id) + ' ' + finding->kind + ' ' + finding->detail;
        // A finding with the same signature, kind and detail is told once per stay, however often
        // the scans repeat it.
        if (c.told_findings.count(key) != 0) return;
        // Bounds the memory a client can make this set use. After 64 entries new findings are
        // still told, but no longer remembered.
        if (c.told_findings.size() < kToldFindings) c.told_findings.insert(key);
        ++c.findings;
        kx_server_event e = blank_event(KX_SERVER_EVENT_FINDING, slot);
        e.number = finding->signature_id;
        e.code = finding->selector;
        copy_text(e.name, finding->kind);
        copy_text(e.text, finding->detail);
        emit(e);
        log(slot, "FINDING on " + who(slot) + ": " + readable(finding->kind, 16) + " (signature " +
                      std::to_string(finding->signature_id) + "): " + readable(finding->detail));
        // The flag limits this to one kick event per stay, even if further findings arrive before
        // the host acts.
        if (settings_.kick_on_finding && !c.kicked_for_finding) kick_for_finding(slot, *finding);
    } else if (const auto answer = kx::peer::parse_signature_answer(got.message)) {
        kx_server_event e = blank_event(KX_SERVER_EVENT_SIGNATURES, slot);
        e.number = answer->held;
        e.code = answer->refused;
        emit(e);
        log(slot, who(slot) + " holds " + std::to_string(answer->held) + " scan signatures, refused " +
                      std::to_string(answer->refused));
    } else if (const auto result = kx::peer::parse_scan_result(got.message)) {
        kx_server_event e = blank_event(KX_SERVER_EVENT_SCAN_RESULT, slot);
        e.code = result->selector;
        // busy means the scan did not run, so the event has ok 0.
        e.ok = result->busy ? 0 : 1;
        copy_text(e.text, result->text);
        emit(e);
    }
}

// Runs once for each finished handshake; take and tick both call it when the link is keyed and
// keyed_noted is false.
void Engine::note_keyed(int slot) {
    Client& c = clients_[size_t(slot)];
    // Set before the first event or frame: a callback that comes back into the engine would
    // otherwise find the link keyed but not noted, and run all this twice.
    c.keyed_noted = true;
    c.keyed_at = now_;
    // Starts the silence count at the handshake.
    c.heard_at = now_;
    log(slot, "handshake with " + who(slot) + " done: session " + hex8(c.link->session_id()) + ", enciphered link, agent " +
                  (c.agent_version > 0 ? std::to_string(c.agent_version) : std::string("any")));
    kx_server_event e = blank_event(KX_SERVER_EVENT_CONNECTED, slot);
    e.number = c.agent_version;
    e.code = int32_t(c.link->session_id());
    copy_text(e.value, c.link->version_info().assigned_id);
    emit(e);
    // delivered was cleared when the version was asked for, so it is filled only if a package was
    // sent since. A client that already ran the wanted version gets no update event.
    if (c.update_wanted && !c.delivered.empty()) {
        // The module acknowledges a version message only while it runs the
        // agent version that the message wants.
        c.update_wanted = false;
        kx_server_event u = blank_event(KX_SERVER_EVENT_UPDATE_DELIVERED, slot);
        u.number = c.agent_version;
        u.code = int32_t(c.piece_requests);
        copy_text(u.name, c.delivered);
        emit(u);
        log(slot, "update " + c.delivered + " delivered to " + who(slot) + " (" + std::to_string(c.piece_requests) +
                      " piece requests); it runs agent " + std::to_string(c.agent_version));
    }
    if (!rules_.rules.empty()) {
        send_rules(slot, 0);
        // Asking for one value turns the module's violation reports on.
        send(slot, kx::peer::cvar_report_query(rules_.rules.front().name));
    }
    send_signatures(slot);
    // 0 switches the schedule off. Otherwise the first periodic screenshot comes one full period
    // after the handshake.
    c.next_periodic_at = settings_.screenshot_period_ms > 0 ? now_ + settings_.screenshot_period_ms : 0;
    // The shorter of the two waits: a period of 600000 ms starts after 30 s, one of 10000 ms after
    // 10 s.
    c.next_scan_at = settings_.scan_period_ms > 0 ? now_ + std::min<uint64_t>(kFirstScanMs, settings_.scan_period_ms) : 0;
}

// A report answers the server's query too: only a value that breaks its rule
// is a violation, and only when it leaves the rule's range; the module's
// repeated reports of the same breach are not new ones.
void Engine::take_cvar_report(int slot, const kx::peer::CvarReport& report) {
    Client& c = clients_[size_t(slot)];
    // find returns a pointer into rules_.rules, and its distance from the start is the key in
    // breaches. The keys therefore lose their meaning when the rules are replaced, and set_rules
    // clears them.
    const Rule* rule = rules_.find(report.name);
    const bool broken = rule != nullptr && rule->broken_by(report.value);
    const auto breach = rule != nullptr ? c.breaches.find(size_t(rule - rules_.rules.data())) : c.breaches.end();
    // The breach is already open. Its time is refreshed so that breaches_tick stays quiet; a
    // repeated report ends here, while an answer to a query goes on to the value event.
    if (broken && breach != c.breaches.end()) {
        breach->second.reported_at = now_;
        c.last_violation = readable(report.name, 64) + " = " + readable(report.value, 64);
        if (report.violation_report) return;
    } else if (broken && report.violation_report) {
        // The breach is opened before violation runs, so the module's next report of it finds it.
        // A broken value in a plain query answer opens none.
        c.breaches[size_t(rule - rules_.rules.data())].reported_at = now_;
        violation(slot, report, *rule);
        return;
    }
    kx_server_event e = blank_event(KX_SERVER_EVENT_CVAR_VALUE, slot);
    e.ok = report.violation_report ? 1 : 0;
    copy_text(e.name, report.name);
    copy_text(e.value, report.value);
    emit(e);
    // An open breach implies a rule, so rule is not null in this branch.
    if (!broken && breach != c.breaches.end()) {
        c.breaches.erase(breach);
        log(slot, who(slot) + ": " + readable(report.name, 64) + " = \"" + readable(report.value, 64) +
                      "\" is inside the rule \"" + readable(rule->text) + "\" again");
        return;
    }
    log(slot, who(slot) + ": " + readable(report.name, 64) + " = \"" + readable(report.value, 64) + "\"");
}

// The module says nothing when a value comes back inside its rule: a breach
// it stopped reporting is asked about, and the answer closes it.
void Engine::breaches_tick(int slot) {
    Client& c = clients_[size_t(slot)];
    for (auto& [number, breach] : c.breaches) {
        // Waits for 15 s without a report and 15 s since the last question. Last reported at
        // 100000, it is asked about at 115000; without an answer, again at 130000.
        if (now_ - breach.reported_at < kBreachQuietMs || now_ - breach.asked_at < kBreachQuietMs) continue;
        // The number indexes the rules below, so one past their end is skipped.
        if (number >= rules_.rules.size()) continue;
        breach.asked_at = now_;
        send(slot, kx::peer::cvar_value_query(rules_.rules[number].name));
    }
}

// rule must be an element of rules_.rules and not a copy, because its number is worked out from
// its address.
void Engine::violation(int slot, const kx::peer::CvarReport& report, const Rule& rule) {
    Client& c = clients_[size_t(slot)];
    ++c.violations;
    kx_server_event e = blank_event(KX_SERVER_EVENT_VIOLATION, slot);
    copy_text(e.name, report.name);
    copy_text(e.value, report.value);
    copy_text(e.text, rule.text);
    // Counted from 1: the first rule of the list is number 1.
    e.number = int32_t(&rule - rules_.rules.data()) + 1;
    emit(e);
    log(slot, "VIOLATION by " + who(slot) + ": " + readable(report.name, 64) + " = \"" + readable(report.value, 64) +
                  "\" breaks the rule \"" + readable(rule.text) + "\"");
    c.last_violation = readable(report.name, 64) + " = " + readable(report.value, 64);
    if (settings_.kick_on_violation) {
        // The game may quote the reason: it holds no double quote of its own.
        auto unquoted = [](std::string text) {
            for (char& ch : text) {
                if (ch == '"') ch = '\'';
            }
            return text;
        };
        // Nobody is disconnected here. The event asks the host to do it, and the client stays
        // entered until client_left.
        kx_server_event k = blank_event(KX_SERVER_EVENT_KICK, slot);
        copy_text(k.name, report.name);
        copy_text(k.text, "broke this server's rule '" + unquoted(readable(rule.text, 80)) + "' with " +
                              unquoted(readable(report.value, 32)) + " (Kestrix)");
        emit(k);
        log(slot, who(slot) + " is to be kicked: " + std::string(k.text));
    }
}

// The reason shown to the player and everyone on the server names the
// report only: the signature's id, the module or process and the offset
// would tell a cheat's author which of its bytes or names gave it away.
void Engine::kick_for_finding(int slot, const kx::peer::ScanFinding& finding) {
    namespace shared = kx::shared;
    const std::string& kind = finding.kind;
    // Fixed phrases for the known kinds. Any other kind gives null, and the reason then names the
    // scan by its number.
    const char* what = kind == shared::kFindingDigest || kind == shared::kFindingName ? "a known cheat module (module scan)"
                       : kind == shared::kFindingPattern                              ? "known cheat code (memory scan)"
                       : kind == shared::kFindingProcess || kind == shared::kFindingProgram ? "a known cheat program (process scan)"
                       : kind == shared::kFindingHolder                                ? "a program that opened the game's memory (process scan)"
                       : kind == shared::kFindingCode                                 ? "the game's code changed in memory (code scan)"
                       : kind == shared::kFindingTracer                               ? "a debugger or tracer attached (tracer check)"
                                                                                      : nullptr;
    // The cast to uint8_t keeps the printed number between 0 and 255, also where a plain char is
    // signed.
    const std::string reason = what != nullptr ? std::string("found ") + what + " (Kestrix)"
                                               : "a protection scan finding (scan " +
                                                     std::to_string(int(uint8_t(finding.selector))) + ") (Kestrix)";
    // Set before emit, because the host may act on the kick inside its callback.
    clients_[size_t(slot)].kicked_for_finding = true;
    kx_server_event k = blank_event(KX_SERVER_EVENT_KICK, slot);
    k.code = finding.selector;
    copy_text(k.name, readable(kind, 16));
    copy_text(k.text, reason);
    emit(k);
    log(slot, who(slot) + " is to be kicked: " + reason);
}

void Engine::serve_package(int slot, const kx::peer::PackageRequest& request) {
    Client& c = clients_[size_t(slot)];
    // Every request counts, also one for a package that does not exist. Requests for pieces draw
    // on the same budget.
    if (!c.minute_packages.take(now_)) {
        ++c.dropped;
        if (c.minute_packages.refused() == 1) {
            log(slot, who(slot) + " asks for packages more than " + std::to_string(bounds_.package_requests_per_minute) +
                          " times a minute: the rest of this minute's are not served");
        }
        return;
    }
    const char module_letter = request.kind == 'E' ? 'a' : 'c';
    // The file names use lower case letters, as in preload_packages. The cast to unsigned char is
    // needed because tolower is undefined for negative values.
    const kx::peer::PackageInfo info{module_letter, char(std::tolower((unsigned char)request.platform_letter)),
                                     uint32_t(request.wanted)};
    const std::string name = kx::peer::package_file_name(info);
    log(slot, who(slot) + " asks for the " + (request.kind == 'E' ? "agent" : "client module") + " version " +
                  std::to_string(request.wanted) + " (running " + std::to_string(request.current) + ")");
    auto package = packages_.get(name);
    if (!package) {
        log(slot, packages_.has_folder() ? "no package " + readable(name, 40) + " to serve"
                                         : "no package folder to serve " + readable(name, 40) + " from");
        return;
    }
    c.package = package;
    // The announcement goes out now; the pieces follow from piece 0 in later ticks, so a large
    // package does not hold up this call.
    send(slot, package->announcement());
    c.next_piece = 0;
    c.sending = true;
    c.piece_requests = 0;
    // Noted when sending starts. It counts as delivered only when note_keyed sees the handshake
    // finish under the wanted version.
    c.delivered = package->name();
    log(slot, "sending " + package->name() + " to " + who(slot) + ": " + std::to_string(package->file_size()) + " bytes in " +
                  std::to_string(package->piece_count()) + " pieces");
}

// Lets the client choose where sending goes on. With 40 pieces, a request for 12 sends 12 to 39,
// while one for 40 or for -1 stops the sending.
void Engine::serve_piece_request(int slot, const kx::peer::PieceRequest& request) {
    Client& c = clients_[size_t(slot)];
    if (!c.minute_packages.take(now_)) {
        ++c.dropped;
        return;
    }
    ++c.piece_requests;
    c.sending = false;
    if (c.package && request.piece >= 0 && size_t(request.piece) < c.package->piece_count()) {
        c.next_piece = size_t(request.piece);
        c.sending = true;
    }
}

// Sends at most pieces_per_frame pieces a call. next_piece moves only after a piece was sent, so a
// break for lack of bytes goes on at the same piece in a later frame.
void Engine::send_pieces(int slot) {
    Client& c = clients_[size_t(slot)];
    for (uint32_t n = 0; n < bounds_.pieces_per_frame && c.sending && c.package; ++n) {
        if (c.next_piece >= c.package->piece_count()) {
            c.sending = false;
            break;
        }
        // Pieces wait while the client's bytes of this minute are spent.
        if (!c.minute_bytes.left(now_, c.package->piece_size(c.next_piece) + 16)) break;
        send(slot, c.package->piece(c.next_piece));
        ++c.next_piece;
    }
}

// The picture comes later, over many messages; screenshots_tick settles it with an event that
// carries the same number.
kx_server_error Engine::request_screenshot(int slot, int* request_number) {
    if (!valid(slot)) return KX_SERVER_ERROR_ARGUMENT;
    Client& c = clients_[size_t(slot)];
    if (!c.entered) return KX_SERVER_ERROR_NO_CLIENT;
    if (!c.link || !c.link->keyed()) return KX_SERVER_ERROR_NOT_LINKED;
    // Periodic screenshots still awaited count here as well, since both kinds share the receiver's
    // places.
    if (c.shots.size() >= kx::peer::kMaxAwaitedUploads) return KX_SERVER_ERROR_LIMIT;
    const Shot shot{c.next_shot++, now_, false};
    // The number is registered before the request is sent, so the receiver knows it by the time an
    // answer can come.
    c.screenshots.await_upload(shot.number);
    c.shots.push_back(shot);
    // The flag depends on this link's own numbers, so it is worked out anew for each request and
    // changes with every new link.
    const uint32_t flag = kx::peer::screenshot_flag(c.link->version_info().link_numbers[2], true);
    send(slot, kx::peer::screenshot_request(flag, shot.number, settings_.screenshot_area));
    log(slot, "screenshot " + std::to_string(shot.number) + " of " + who(slot) + " requested");
    if (request_number != nullptr) *request_number = shot.number;
    return KX_SERVER_OK;
}

// Emits one screenshot event on every path. ok becomes 1 only for a file saved under its final
// name; the other fields show how far it got.
void Engine::save_screenshot(int slot, const Shot& shot, const kx::peer::Upload& upload) {
    Client& c = clients_[size_t(slot)];
    const std::string upload_name = kx::peer::upload_name(shot.number);
    kx_server_event e = blank_event(KX_SERVER_EVENT_SCREENSHOT, slot);
    e.number = shot.number;
    e.code = shot.periodic ? 1 : 0;
    // Checked before anything is written. The event then has no MD5 and size 0.
    if (!upload.digest_ok()) {
        emit(e);
        log(slot, "screenshot " + upload_name + " of " + who(slot) + " does not match its MD5; not saved");
        return;
    }
    const std::string md5 = kx::peer::md5_hex(upload.file);
    copy_text(e.md5, md5);
    e.size = upload.file.size();
    // Without a folder the picture is still checked and its MD5 and size reported, but ok stays 0.
    if (settings_.screenshot_folder.empty()) {
        emit(e);
        log(slot, "screenshot " + upload_name + " of " + who(slot) + " arrived, MD5 " + md5 + " checked; no folder to save it");
        return;
    }
    std::string safe_name;
    // The player chooses the name, so anything but letters and digits is replaced before it enters
    // a path: a/../b becomes a____b. The cast keeps isalnum defined for negative chars.
    for (char ch : c.name) safe_name += std::isalnum((unsigned char)ch) ? ch : '_';
    if (safe_name.size() > 24) safe_name.resize(24);
    std::error_code error;
    // The result is not looked at: if the folder cannot be made, opening the file below fails and
    // is reported there.
    std::filesystem::create_directories(settings_.screenshot_folder, error);
    const std::string path =
        settings_.screenshot_folder + "/" + std::to_string(slot) + "-" + safe_name + "-" + stamp() + "-" + upload_name;
    // Written under another name and renamed at the end, so someone watching the folder does not
    // find a half written picture under the final name.
    const std::string temporary = path + ".part";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(upload.file.data()), std::streamsize(upload.file.size()));
        // Pushes the bytes out now, so that a full disk shows in the test below; the block's end
        // then closes the file before the rename.
        file.flush();
        if (!file) {
            std::filesystem::remove(temporary, error);
            emit(e);
            log(slot, "cannot write " + temporary);
            return;
        }
    }
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        emit(e);
        log(slot, "cannot write " + path);
        return;
    }
    ++c.saved_shots;
    e.ok = 1;
    copy_text(e.text, path);
    emit(e);
    log(slot, "screenshot " + upload_name + " of " + who(slot) + (shot.periodic ? " (periodic)" : "") + ": " +
                  std::to_string(upload.file.size()) + " bytes, MD5 " + md5 + " checked, saved as " + path);
}

// First asks for a periodic screenshot if one is due, then settles each awaited one as arrived or
// too late.
void Engine::screenshots_tick(int slot) {
    Client& c = clients_[size_t(slot)];
    // The next periodic screenshot waits for the last one: at a piece a
    // second, a short period would pile them up.
    const bool periodic_pending = std::any_of(c.shots.begin(), c.shots.end(), [](const Shot& s) { return s.periodic; });
    if (c.next_periodic_at > 0 && now_ >= c.next_periodic_at && !periodic_pending && c.link->keyed() &&
        c.shots.size() < kx::peer::kMaxAwaitedUploads) {
        // Counted from now and not from the time it was due, so a delay causes no burst. With a
        // period of 60000, one due at 100000 but held up until 130000 is followed by the next at
        // 190000.
        c.next_periodic_at = now_ + settings_.screenshot_period_ms;
        const Shot shot{c.next_shot++, now_, true};
        c.screenshots.await_upload(shot.number);
        c.shots.push_back(shot);
        const uint32_t flag = kx::peer::screenshot_flag(c.link->version_info().link_numbers[2], true);
        send(slot, kx::peer::screenshot_request(flag, shot.number, settings_.screenshot_area));
        log(slot, "screenshot " + std::to_string(shot.number) + " of " + who(slot) + " requested (periodic)");
    }
    // Only a screenshot still waiting steps the iterator on; a settled one is erased, and erase
    // gives the next.
    for (auto shot = c.shots.begin(); shot != c.shots.end();) {
        const kx::peer::Upload* upload = c.screenshots.upload_for(shot->number);
        if (upload != nullptr && upload->complete()) {
            save_screenshot(slot, *shot, *upload);
        } else if (now_ - shot->asked_at < settings_.screenshot_timeout_ms) {
            ++shot;
            continue;
        } else {
            // Too late: the event has ok 0, no MD5 and no path.
            kx_server_event e = blank_event(KX_SERVER_EVENT_SCREENSHOT, slot);
            e.number = shot->number;
            e.code = shot->periodic ? 1 : 0;
            emit(e);
            log(slot, "screenshot " + std::to_string(shot->number) + " of " + who(slot) + " did not arrive in " +
                          std::to_string(settings_.screenshot_timeout_ms / 1000) + " s");
        }
        // Reached for saved and late ones alike. It frees the receiver's place, so it must come
        // after save_screenshot, which still reads the upload.
        c.screenshots.forget_upload(shot->number);
        shot = c.shots.erase(shot);
    }
}

// One frame's work for one slot. An empty slot returns at once.
void Engine::tick(int slot) {
    Client& c = clients_[size_t(slot)];
    if (!c.entered || !c.link) return;
    if (!c.clock_started) {
        // Entered before any frame passed the time: its clock starts now.
        c.clock_started = true;
        c.entered_at = now_;
    }
    c.frame_messages.reset();
    // Before the test for a keyed link on purpose: a module that needs another agent version does
    // not finish the handshake until it runs it, so its package has to go out first.
    send_pieces(slot);
    kx::peer::ServerLink& link = *c.link;
    if (link.keyed()) {
        if (!c.keyed_noted) note_keyed(slot);
        // Frames under another session, or a silent client: a plain frame
        // under a session the module does not hold makes it say which it
        // holds, without anything else happening there. A module that
        // restarted answers with its new session; the same module, with
        // the known one.
        const bool silent = now_ - c.heard_at >= kSilenceProbeMs;
        // A foreign session is asked about at most once a second, a silent client every 20 s. Last
        // heard at 50000, it gets the first probe at 70000 and, still silent, the next at 90000.
        if ((c.reprobe || silent) && (!c.probe_at || now_ - *c.probe_at >= (c.reprobe ? kProbeIntervalMs : kSilenceProbeMs))) {
            c.probe_at = now_;
            c.reprobe = false;
            c.awaiting_identifier = true;
            // Flipping every bit gives a session id that differs from the known one. The frame
            // goes to deliver directly, since send would use the keyed link; awaiting_identifier
            // is therefore set by hand above.
            deliver(slot, kx::peer::plain_frame(~link.session_id(), kx::peer::console_message(settings_.probe_text, false)));
        }
    } else if (link.session_id() == 0) {
        if (!c.probe_at || now_ - *c.probe_at >= kProbeIntervalMs) {
            // A frame for an unknown session makes the module say who it is.
            c.probe_at = now_;
            send(slot, kx::peer::console_message(settings_.probe_text, false));
        }
    } else if (!c.version_at || now_ - *c.version_at >= kVersionIntervalMs) {
        c.version_at = now_;
        // The session is known but the link is not keyed: repeated until the module acknowledges
        // it.
        send(slot, link.version());
    }
    // Logged once per link; the probes and version messages go on after it.
    if (!link.keyed() && !c.unanswered_logged && now_ - c.entered_at >= kUnansweredMs) {
        c.unanswered_logged = true;
        log(slot, "the module of " + who(slot) + " has not finished the handshake in " +
                      std::to_string(kUnansweredMs / 1000) + " s");
    }
    if (link.keyed()) {
        screenshots_tick(slot);
        breaches_tick(slot);
        if (c.next_scan_at > 0 && now_ >= c.next_scan_at) {
            // Counted from now, so a late frame leads to one scan and not to several in a row.
            c.next_scan_at = now_ + settings_.scan_period_ms;
            send(slot, kx::peer::full_scan_query());
        }
    }
}

kx_server_error Engine::frame(uint64_t now_ms) {
    // Time does not run backwards here: after 5000, a frame at 4000 still counts as 5000. The
    // times are unsigned, so an earlier now_ would turn differences such as now_ - c.heard_at into
    // huge numbers.
    now_ = std::max(now_, now_ms);
    for (int i = 0; i < int(clients_.size()); ++i) tick(i);
    return KX_SERVER_OK;
}

// A payload leaves its queue only after it was copied out. Call it until it returns
// KX_SERVER_ERROR_EMPTY to drain the queues; with a send callback set they stay empty.
kx_server_error Engine::next_payload(int slot_wanted, int* slot, void* buffer, size_t capacity, size_t* size) {
    if (buffer == nullptr && capacity > 0) return KX_SERVER_ERROR_ARGUMENT;
    int from = -1;
    if (slot_wanted >= 0) {
        if (!valid(slot_wanted)) return KX_SERVER_ERROR_ARGUMENT;
        if (!clients_[size_t(slot_wanted)].out.empty()) from = slot_wanted;
    } else {
        uint64_t oldest = UINT64_MAX;
        // Each queue is in order of its serials, so comparing the front of each is enough to find
        // the oldest.
        for (int i = 0; i < int(clients_.size()); ++i) {
            const auto& out = clients_[size_t(i)].out;
            if (!out.empty() && out.front().serial < oldest) {
                oldest = out.front().serial;
                from = i;
            }
        }
    }
    if (from < 0) return KX_SERVER_ERROR_EMPTY;
    std::deque<Outgoing>& out = clients_[size_t(from)].out;
    const Bytes& bytes = out.front().bytes;
    // Set before the capacity is tested, so a caller whose buffer is too small learns the size it
    // needs. The payload stays at the front for the next try.
    if (size != nullptr) *size = bytes.size();
    if (bytes.size() > capacity) return KX_SERVER_ERROR_BUFFER;
    if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
    if (slot != nullptr) *slot = from;
    // Ends the life of the frame that bytes refers to, so nothing may read it after this.
    out.pop_front();
    return KX_SERVER_OK;
}

kx_server_error Engine::next_event(kx_server_event& event) {
    if (events_.empty()) return KX_SERVER_ERROR_EMPTY;
    // The engine keeps the bytes so that event.data stays valid after the queue entry is gone; the
    // next event taken replaces them.
    current_message_ = std::move(events_.front().data);
    event = events_.front().event;
    if (event.kind == KX_SERVER_EVENT_MESSAGE) {
        event.data = current_message_.empty() ? nullptr : current_message_.data();
        event.size = current_message_.size();
    }
    events_.pop_front();
    return KX_SERVER_OK;
}

// Fills the state for an empty slot too and then returns KX_SERVER_ERROR_NO_CLIENT. An invalid
// slot leaves it untouched.
kx_server_error Engine::client_info(int slot, kx_server_client_state& state) const {
    if (!valid(slot)) return KX_SERVER_ERROR_ARGUMENT;
    const Client& c = clients_[size_t(slot)];
    kx_server_client_state s{};
    s.struct_size = sizeof s;
    s.entered = c.entered ? 1 : 0;
    s.linked = c.link && c.link->keyed() ? 1 : 0;
    s.session_id = c.link ? c.link->session_id() : 0;
    s.agent_version = c.agent_version;
    s.violations = c.violations;
    s.screenshots_saved = c.saved_shots;
    s.findings = c.findings;
    s.frames_dropped = c.dropped;
    s.log_lines_suppressed = uint32_t(c.log.suppressed());
    s.piece_requests = c.piece_requests;
    s.last_list_request_ms = c.last_list_request;
    copy_text(s.delivered_package, c.delivered);
    copy_text(s.last_violation, c.last_violation);
    copy_text(s.name, c.name);
    state = s;
    return c.entered ? KX_SERVER_OK : KX_SERVER_ERROR_NO_CLIENT;
}

// Parses into a local first, so a bad text changes nothing. error_line gets the failing line, or 0
// on success.
kx_server_error Engine::set_rules(const std::string& text, int* error_line) {
    Rules rules;
    int line = 0;
    if (!parse_rules(text, rules, line)) {
        if (error_line != nullptr) *error_line = line;
        return KX_SERVER_ERROR_FORMAT;
    }
    if (error_line != nullptr) *error_line = 0;
    rules_ = std::move(rules);
    log(-1, std::to_string(rules_.rules.size()) + " cvar rules");
    // Breaches are of the old rules: a value outside a new one is a new one.
    for (Client& c : clients_) c.breaches.clear();
    for (int i = 0; i < int(clients_.size()); ++i) {
        // Clients still in the handshake are passed over; note_keyed sends them the rules that are
        // in force by then.
        if (clients_[size_t(i)].entered && clients_[size_t(i)].link && clients_[size_t(i)].link->keyed()) send_rules(i, 0);
    }
    return KX_SERVER_OK;
}

// Like set_rules: the old records stay unless the whole text parses, and only clients with a keyed
// link get the new ones now.
kx_server_error Engine::set_signatures(const std::string& text, int* error_line) {
    std::vector<kx::peer::ScanSignature> records;
    int line = 0;
    if (!parse_signatures(text, records, line)) {
        if (error_line != nullptr) *error_line = line;
        return KX_SERVER_ERROR_FORMAT;
    }
    if (error_line != nullptr) *error_line = 0;
    signatures_ = std::move(records);
    log(-1, std::to_string(signatures_.size()) + " scan signatures");
    for (int i = 0; i < int(clients_.size()); ++i) {
        if (clients_[size_t(i)].entered && clients_[size_t(i)].link && clients_[size_t(i)].link->keyed()) send_signatures(i);
    }
    return KX_SERVER_OK;
}

// Takes over the settings that can change while clients are connected. The slots, bounds,
// callbacks and assigned id stay as they were created.
kx_server_error Engine::update_settings(const Settings& next) {
    const bool new_folder = next.package_folder != settings_.package_folder;
    // Replaced before any preload below, so packages are read from the new folder.
    if (new_folder) packages_ = PackageCache(next.package_folder);
    settings_.screenshot_folder = next.screenshot_folder;
    settings_.package_folder = next.package_folder;
    settings_.rules_file = next.rules_file;
    settings_.signatures_file = next.signatures_file;
    settings_.probe_text = next.probe_text;
    settings_.kick_on_violation = next.kick_on_violation;
    settings_.kick_on_finding = next.kick_on_finding;
    settings_.screenshot_period_ms = next.screenshot_period_ms;
    settings_.screenshot_area = next.screenshot_area;
    settings_.scan_period_ms = next.scan_period_ms;
    settings_.screenshot_timeout_ms = next.screenshot_timeout_ms;
    // want_agent_version preloads by itself and starts a new handshake with every client, so the
    // separate preload is needed only when just the folder changed.
    if (next.agent_version != settings_.agent_version) want_agent_version(-1, next.agent_version);
    else if (new_folder) preload_packages(settings_.agent_version);
    for (Client& c : clients_) {
        // Clients not keyed, among them those just set back to the handshake, get their schedule
        // from note_keyed.
        if (!c.entered || !c.link || !c.link->keyed()) continue;
        // A schedule that was off starts one period from now. One already running keeps its next
        // time, and the new period counts from there on.
        if (settings_.screenshot_period_ms == 0) c.next_periodic_at = 0;
        else if (c.next_periodic_at == 0) c.next_periodic_at = now_ + settings_.screenshot_period_ms;
        if (settings_.scan_period_ms == 0) c.next_scan_at = 0;
        else if (c.next_scan_at == 0) c.next_scan_at = now_ + settings_.scan_period_ms;
    }
    return KX_SERVER_OK;
}

// Sends a ready message to a client whose handshake is done. An empty what sends it without a log
// line.
kx_server_error Engine::query(int slot, const Bytes& message, const std::string& what) {
    if (!valid(slot)) return KX_SERVER_ERROR_ARGUMENT;
    Client& c = clients_[size_t(slot)];
    if (!c.entered) return KX_SERVER_ERROR_NO_CLIENT;
    if (!c.link || !c.link->keyed()) return KX_SERVER_ERROR_NOT_LINKED;
    send(slot, message);
    if (!what.empty()) log(slot, readable(what, 300) + " of " + who(slot));
    return KX_SERVER_OK;
}

kx_server_error Engine::request_scan(int slot, const std::string& scan, const std::string& argument) {
    const auto selector = scan_selector(scan);
    if (!selector) return KX_SERVER_ERROR_UNKNOWN;
    if (argument.size() > 512) return KX_SERVER_ERROR_LIMIT;
    // The query is the selector's one character followed by the argument; query then checks the
    // slot and the link.
    return query(slot, kx::peer::server_query(std::string(1, *selector) + argument), "scan request " + scan);
}

kx_server_error Engine::want_agent_version(int slot, int version) {
    if (version < 0) return KX_SERVER_ERROR_ARGUMENT;
    // Stores the version for clients that enter later, then calls itself for each one already
    // here.
    if (slot == -1) {
        settings_.agent_version = version;
        preload_packages(version);
        for (int i = 0; i < int(clients_.size()); ++i) {
            if (clients_[size_t(i)].entered) want_agent_version(i, version);
        }
        return KX_SERVER_OK;
    }
    if (!valid(slot)) return KX_SERVER_ERROR_ARGUMENT;
    Client& c = clients_[size_t(slot)];
    if (!c.entered) return KX_SERVER_ERROR_NO_CLIENT;
    c.agent_version = version;
    // Stays set until the next finished handshake, where note_keyed decides whether an update was
    // delivered.
    c.update_wanted = true;
    if (!c.link) return KX_SERVER_OK;
    // New link numbers and the version message again, under the session known.
    const uint32_t session = c.link->session_id();
    kx::peer::VersionInfo info = new_version(version);
    // The client keeps the id it was given; only the link numbers and the wanted version are new.
    info.assigned_id = c.link->version_info().assigned_id;
    c.link = std::make_unique<kx::peer::ServerLink>(info);
    // With the session carried over, tick skips the probes and sends the version message next.
    c.link->set_session_id(session);
    // Forgets a package sent earlier, so that it is not reported as the delivery of this update.
    c.delivered.clear();
    c.keyed_noted = false;
    c.version_at.reset();
    log(slot, who(slot) + " is to run agent " + std::to_string(version) + ": handshake again");
    return KX_SERVER_OK;
}

}  // namespace kx::server
