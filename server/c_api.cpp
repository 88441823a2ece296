// The C API of kestrix/server.h over the engine: arguments checked, texts
// copied, and nothing thrown across it.
#include "kestrix/server.h"

#include <cstddef>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include "engine.h"
#include "signatures.h"

// The handle C callers hold. It owns its engine by value, so the engine lives exactly from
// kx_server_create to kx_server_destroy.
struct kx_server {
    explicit kx_server(const kx::server::Settings& settings) : engine(settings) {}
    kx::server::Engine engine;
};

namespace {

using kx::server::Engine;

// The settings as ABI 1 first defined them (up to the bounds): a caller
// built against them passes this size or a larger one; the fields added
// after them read as 0 when its size does not reach them.
constexpr uint32_t kMinSettingsSize = offsetof(kx_server_settings, kick_on_finding);
// A longer text is cut to its first 4096 bytes by text_or_empty, not refused. Paths are cut the
// same way.
constexpr size_t kMaxText = 4096;
// 4 << 20 is 4194304 bytes. read_file refuses a larger file, while rules and signatures passed as
// text are read up to this length.
constexpr std::streamoff kMaxFile = 4 << 20;

// Null gives an empty string, so callers need no null check for an optional text. strnlen keeps
// the read within kMaxText bytes even when no terminator comes sooner.
std::string text_or_empty(const char* text) { return text != nullptr ? std::string(text, strnlen(text, kMaxText)) : std::string(); }

// Runs the body of an entry point and turns an exception into KX_SERVER_ERROR_INTERNAL, since a C
// caller could not catch one. New entry points that allocate or call the engine belong inside it;
// plain pointer checks can stay before it.
template <typename F>
kx_server_error guarded(F&& f) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return KX_SERVER_ERROR_INTERNAL;
    } catch (...) {
        return KX_SERVER_ERROR_INTERNAL;
    }
}

// Opens the file at its end, so that tellg gives the size before a byte is read. An empty path is
// an argument error; a file that does not open or is over kMaxFile is a file error. Exactly
// 4194304 bytes still pass. On an error text keeps what it held.
kx_server_error read_file(const char* path, std::string& text) {
    if (path == nullptr || *path == '\0') return KX_SERVER_ERROR_ARGUMENT;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in || in.tellg() > kMaxFile) return KX_SERVER_ERROR_FILE;
    // The open left the position at the end; without this the copy below would find nothing to
    // read.
    in.seekg(0);
    std::ostringstream all;
    // An empty file inserts nothing and sets the failbit of this local stream, but str() then
    // still gives an empty text, so the file reads as valid and empty.
    all << in.rdbuf();
    text = all.str();
    return KX_SERVER_OK;
}

// Runs before convert, which relies on it: convert reads the fields of the first ABI without
// looking at the size again.
kx_server_error check_settings(const kx_server_settings* given) {
    if (given == nullptr) return KX_SERVER_ERROR_ARGUMENT;
    // The size is compared first, so abi_version and bounds are read only once the caller's struct
    // is known to reach them. A bounds struct_size of 0 is accepted and stands for bounds that
    // were not filled in.
    if (given->struct_size < kMinSettingsSize || given->abi_version != KX_SERVER_ABI_VERSION ||
        (given->bounds.struct_size != 0 && given->bounds.struct_size != sizeof(kx_server_bounds))) {
        return KX_SERVER_ERROR_ABI;
    }
    // 1 and 1024 are both allowed. The engine clamps to the same range, but here a count outside
    // it is an error and not a silent change.
    if (given->max_clients < 1 || given->max_clients > 1024) return KX_SERVER_ERROR_ARGUMENT;
    return KX_SERVER_OK;
}

// Copies the texts into s, so the caller may free its own after the call. The callbacks and the
// user pointer are taken as they are and must stay valid while the engine may call them. On an
// error s is half filled and the callers drop it.
kx_server_error convert(const kx_server_settings& given, kx::server::Settings& s) {
    s.max_clients = given.max_clients;
    s.screenshot_folder = text_or_empty(given.screenshot_folder);
    s.package_folder = text_or_empty(given.package_folder);
    s.rules_file = text_or_empty(given.rules_file);
    s.signatures_file = text_or_empty(given.signatures_file);
    // A null or empty probe text leaves the default that Settings starts with, so the handshake
    // has something to send.
    if (given.probe_text != nullptr && *given.probe_text != '\0') s.probe_text = text_or_empty(given.probe_text);
    s.assigned_id = text_or_empty(given.assigned_id);
    // Refused here, before an engine is made or changed. An empty id passes: the engine then makes
    // a random one for each new client.
    if (!s.assigned_id.empty() && !kx::peer::client_can_hold_id(s.assigned_id)) return KX_SERVER_ERROR_ARGUMENT;
    // 0 stands for any agent version, and negative values are folded into it.
    s.agent_version = given.agent_version < 0 ? 0 : given.agent_version;
    s.kick_on_violation = given.kick_on_violation != 0;
    // The size test must stay on the left: it stops the read of a field that an older caller's
    // struct does not have. With a struct_size equal to the field's offset the test fails and the
    // setting is false.
    s.kick_on_finding = given.struct_size >= offsetof(kx_server_settings, kick_on_finding) + sizeof(int) &&
                        given.kick_on_finding != 0;
    s.screenshot_period_ms = given.screenshot_period_ms;
    for (int i = 0; i < 5; ++i) s.screenshot_area[size_t(i)] = given.screenshot_area[i];
    s.scan_period_ms = given.scan_period_ms;
    // Unlike the two periods, where 0 turns the schedule off, 0 here means the default of 300000
    // ms, five minutes.
    s.screenshot_timeout_ms = given.screenshot_timeout_ms != 0 ? given.screenshot_timeout_ms : 300000;
    s.report_messages = given.report_messages != 0;
    s.on_event = given.on_event;
    s.send = given.send;
    s.user = given.user;
    // Zeros may remain in the bounds; the engine's constructor replaces each with its default.
    s.bounds = given.bounds;
    return KX_SERVER_OK;
}

// Reads the rules and signatures files of s whose paths differ from the
// ones given (an empty path empties them); nothing changes on a failure.
kx_server_error load_files(kx::server::Engine& engine, const kx::server::Settings& s, const std::string& rules_was,
                           const std::string& signatures_was) {
    std::string rules, signatures;
    // Paths are compared, not contents. A file edited under the same path is not read again here;
    // kx_server_load_rules and kx_server_load_signatures read it whenever they are called.
    const bool new_rules = s.rules_file != rules_was, new_signatures = s.signatures_file != signatures_was;
    if (new_rules && !s.rules_file.empty()) {
        if (const kx_server_error e = read_file(s.rules_file.c_str(), rules); e != KX_SERVER_OK) return e;
    }
    if (new_signatures && !s.signatures_file.empty()) {
        if (const kx_server_error e = read_file(s.signatures_file.c_str(), signatures); e != KX_SERVER_OK) return e;
    }
    // Both texts are parsed on trial before either is set, so a bad signatures file cannot leave
    // new rules in place. The parsed results are thrown away.
    kx::server::Rules parsed;
    std::vector<kx::peer::ScanSignature> records;
    int line = 0;
    if (new_rules && !kx::server::parse_rules(rules, parsed, line)) return KX_SERVER_ERROR_FORMAT;
    if (new_signatures && !kx::server::parse_signatures(signatures, records, line)) return KX_SERVER_ERROR_FORMAT;
    // The engine parses the same text once more. It passed just above, so the returned code is not
    // looked at.
    if (new_rules) engine.set_rules(rules, nullptr);
    if (new_signatures) engine.set_signatures(signatures, nullptr);
    return KX_SERVER_OK;
}

}  // namespace

extern "C" {

// The same constant that check_settings compares abi_version with, so a caller can ask before it
// passes settings.
KX_SERVER_API uint32_t kx_server_abi_version(void) { return KX_SERVER_ABI_VERSION; }

KX_SERVER_API const char* kx_server_version(void) { return KX_SERVER_VERSION_TEXT; }

// Returns literals, which the caller must not free. A value outside the cases falls through to the
// last line.
KX_SERVER_API const char* kx_server_error_text(kx_server_error error) {
    switch (error) {
        case KX_SERVER_OK: return "no error";
        case KX_SERVER_ERROR_ARGUMENT: return "a null pointer, a slot out of range or an empty text";
        case KX_SERVER_ERROR_ABI: return "settings of another ABI version or size";
        case KX_SERVER_ERROR_NO_CLIENT: return "no client in that slot";
        case KX_SERVER_ERROR_NOT_LINKED: return "the client's handshake has not finished";
        case KX_SERVER_ERROR_FILE: return "a file could not be read or written";
        case KX_SERVER_ERROR_FORMAT: return "a line of the text does not read";
        case KX_SERVER_ERROR_BUFFER: return "the buffer is too small";
        case KX_SERVER_ERROR_EMPTY: return "nothing is waiting";
        case KX_SERVER_ERROR_LIMIT: return "over a bound";
        case KX_SERVER_ERROR_UNKNOWN: return "unknown scan name";
        case KX_SERVER_ERROR_INTERNAL: return "out of memory or an internal fault";
    }
    return "unknown error";
}

// After this the text pointers and callbacks are null, which convert takes as empty texts and as
// payloads and events waiting in queues. The caller then changes just the fields it cares about.
KX_SERVER_API kx_server_error kx_server_default_settings(kx_server_settings* settings) {
    if (settings == nullptr) return KX_SERVER_ERROR_ARGUMENT;
    std::memset(settings, 0, sizeof *settings);
    settings->struct_size = sizeof *settings;
    settings->abi_version = KX_SERVER_ABI_VERSION;
    const kx::server::Settings defaults;
    settings->max_clients = defaults.max_clients;
    settings->agent_version = defaults.agent_version;
    settings->screenshot_period_ms = defaults.screenshot_period_ms;
    for (int i = 0; i < 5; ++i) settings->screenshot_area[i] = defaults.screenshot_area[size_t(i)];
    settings->scan_period_ms = defaults.scan_period_ms;
    settings->screenshot_timeout_ms = defaults.screenshot_timeout_ms;
    // Empty bounds come back with every default filled in, so the caller sees the real numbers,
    // such as 64 messages per frame.
    settings->bounds = kx::server::bounds_with_defaults(kx_server_bounds{});
    return KX_SERVER_OK;
}

// From the first check on, *out is null unless the call succeeds. Until release() the unique_ptr
// owns the server, so a failure in load_files destroys it.
KX_SERVER_API kx_server_error kx_server_create(const kx_server_settings* given, kx_server** out) {
    if (out == nullptr) return KX_SERVER_ERROR_ARGUMENT;
    *out = nullptr;
    if (const kx_server_error e = check_settings(given); e != KX_SERVER_OK) return e;
    return guarded([&]() -> kx_server_error {
        kx::server::Settings s;
        if (const kx_server_error e = convert(*given, s); e != KX_SERVER_OK) return e;
        auto server = std::make_unique<kx_server>(s);
        // With "" as the former paths, each path that is not empty counts as new and is read.
        if (const kx_server_error e = load_files(server->engine, s, "", ""); e != KX_SERVER_OK) return e;
        *out = server.release();
        return KX_SERVER_OK;
    });
}

// Settings and files are checked before anything is applied, so a refused value or an unreadable
// file leaves the running server as it was.
KX_SERVER_API kx_server_error kx_server_update_settings(kx_server* server, const kx_server_settings* given) {
    if (server == nullptr) return KX_SERVER_ERROR_ARGUMENT;
    if (const kx_server_error e = check_settings(given); e != KX_SERVER_OK) return e;
    return guarded([&]() -> kx_server_error {
        kx::server::Settings s;
        if (const kx_server_error e = convert(*given, s); e != KX_SERVER_OK) return e;
        // A reference to the live settings. load_files needs the old paths, so it has to run
        // before update_settings writes the new ones over them.
        const kx::server::Settings& now = server->engine.settings();
        if (const kx_server_error e = load_files(server->engine, s, now.rules_file, now.signatures_file);
            e != KX_SERVER_OK) {
            return e;
        }
        // max_clients, bounds, assigned_id, report_messages, the callbacks and user are not taken
        // over by the engine; they keep the values given at creation.
        return server->engine.update_settings(s);
    });
}

// Null does nothing. The data pointer of a message event points into the engine and ends with it.
KX_SERVER_API void kx_server_destroy(kx_server* server) { delete server; }

KX_SERVER_API kx_server_error kx_server_client_entered(kx_server* server, int slot, const char* name,
                                                       const char* address) {
    if (server == nullptr) return KX_SERVER_ERROR_ARGUMENT;
    return guarded([&] { return server->engine.client_entered(slot, text_or_empty(name), text_or_empty(address)); });
}

KX_SERVER_API kx_server_error kx_server_client_left(kx_server* server, int slot) {
    if (server == nullptr) return KX_SERVER_ERROR_ARGUMENT;
    return guarded([&] { return server->engine.client_left(slot); });
}

KX_SERVER_API kx_server_error kx_server_client_rename(kx_server* server, int slot, const char* name) {
    if (server == nullptr) return KX_SERVER_ERROR_ARGUMENT;
    return guarded([&] { return server->engine.client_rename(slot, text_or_empty(name)); });
}

// Null data is let through here, because the engine accepts it together with size 0. The bytes are
// copied, so the buffer is the caller's again on return.
KX_SERVER_API kx_server_error kx_server_client_payload(kx_server* server, int slot, const void* data, size_t size) {
    if (server == nullptr) return KX_SERVER_ERROR_ARGUMENT;
    return guarded([&] { return server->engine.client_payload(slot, static_cast<const uint8_t*>(data), size); });
}

KX_SERVER_API kx_server_error kx_server_frame(kx_server* server, uint64_t now_ms) {
    if (server == nullptr) return KX_SERVER_ERROR_ARGUMENT;
    return guarded([&] { return server->engine.frame(now_ms); });
}

// -1 asks for the oldest payload of all clients, so slot is required: it is the only sign of whom
// the payload is for.
KX_SERVER_API kx_server_error kx_server_next_payload(kx_server* server, int* slot, void* buffer, size_t capacity,
                                                     size_t* size) {
    if (server == nullptr || slot == nullptr || size == nullptr) return KX_SERVER_ERROR_ARGUMENT;
    return guarded([&] { return server->engine.next_payload(-1, slot, buffer, capacity, size); });
}

KX_SERVER_API kx_server_error kx_server_next_payload_for(kx_server* server, int slot, void* buffer, size_t capacity,
                                                         size_t* size) {
    // A negative slot is refused here, because the engine would read it as any client and there is
    // no place to return which one.
    if (server == nullptr || size == nullptr || slot < 0) return KX_SERVER_ERROR_ARGUMENT;
    return guarded([&] { return server->engine.next_payload(slot, nullptr, buffer, capacity, size); });
}

// The data of a message event stays valid until the next event is taken; copy it to keep it
// longer.
KX_SERVER_API kx_server_error kx_server_next_event(kx_server* server, kx_server_event* event) {
    if (server == nullptr || event == nullptr) return KX_SERVER_ERROR_ARGUMENT;
    return guarded([&] { return server->engine.next_event(*event); });
}

KX_SERVER_API kx_server_error kx_server_client_info(const kx_server* server, int slot, kx_server_client_state* state) {
    if (server == nullptr || state == nullptr) return KX_SERVER_ERROR_ARGUMENT;
    // The caller sets struct_size before the call. The engine writes the whole struct, so a
    // smaller one would be written past its end.
    if (state->struct_size < sizeof(kx_server_client_state)) return KX_SERVER_ERROR_ABI;
    return guarded([&] { return server->engine.client_info(slot, *state); });
}

// error_line may be null. After a format error it holds the line that did not parse, and the rules
// in force stay.
KX_SERVER_API kx_server_error kx_server_set_rules(kx_server* server, const char* text, int* error_line) {
    if (server == nullptr || text == nullptr) return KX_SERVER_ERROR_ARGUMENT;
    return guarded([&] { return server->engine.set_rules(std::string(text, strnlen(text, size_t(kMaxFile))), error_line); });
}

// A null path is caught in read_file. When the file cannot be read, error_line keeps its former
// value, since only parsing writes it.
KX_SERVER_API kx_server_error kx_server_load_rules(kx_server* server, const char* path, int* error_line) {
    if (server == nullptr) return KX_SERVER_ERROR_ARGUMENT;
    return guarded([&]() -> kx_server_error {
        std::string text;
        if (const kx_server_error e = read_file(path, text); e != KX_SERVER_OK) return e;
        return server->engine.set_rules(text, error_line);
    });
}

KX_SERVER_API kx_server_error kx_server_set_signatures(kx_server* server, const char* text, int* error_line) {
    if (server == nullptr || text == nullptr) return KX_SERVER_ERROR_ARGUMENT;
    return guarded(
        [&] { return server->engine.set_signatures(std::string(text, strnlen(text, size_t(kMaxFile))), error_line); });
}

KX_SERVER_API kx_server_error kx_server_load_signatures(kx_server* server, const char* path, int* error_line) {
    if (server == nullptr) return KX_SERVER_ERROR_ARGUMENT;
    return guarded([&]() -> kx_server_error {
        std::string text;
        if (const kx_server_error e = read_file(path, text); e != KX_SERVER_OK) return e;
        return server->engine.set_signatures(text, error_line);
    });
}

KX_SERVER_API kx_server_error kx_server_set_screenshot_folder(kx_server* server, const char* folder) {
    if (server == nullptr) return KX_SERVER_ERROR_ARGUMENT;
    return guarded([&] {
        server->engine.set_screenshot_folder(text_or_empty(folder));
        return KX_SERVER_OK;
    });
}

namespace {
// The shared body of the three queries: build makes the message from the text, and what opens the
// log line, as in: query: value of "fov" of client 2 (...).
kx_server_error query_text(kx_server* server, int slot, const char* text, kx::peer::Bytes (*build)(const std::string&),
                           const char* what) {
    if (server == nullptr || text == nullptr || *text == '\0') return KX_SERVER_ERROR_ARGUMENT;
    // 512 bytes pass, 513 are refused. Here too long is an error, not a cut, since a shortened
    // name would ask about something else.
    if (std::strlen(text) > 512) return KX_SERVER_ERROR_LIMIT;
    return guarded([&] { return server->engine.query(slot, build(text), std::string(what) + " \"" + text + "\""); });
}
}  // namespace

KX_SERVER_API kx_server_error kx_server_query_cvar(kx_server* server, int slot, const char* name) {
    return query_text(server, slot, name, kx::peer::cvar_value_query, "query: value of");
}

KX_SERVER_API kx_server_error kx_server_query_cvar_reports(kx_server* server, int slot, const char* name) {
    return query_text(server, slot, name, kx::peer::cvar_report_query, "query: value and violations of");
}

KX_SERVER_API kx_server_error kx_server_query_bindings(kx_server* server, int slot, const char* text) {
    return query_text(server, slot, text, kx::peer::binding_search_query, "query: key bindings holding");
}

// The number returned comes back in the number field of the screenshot event, also when the
// picture does not arrive. request_number may be null.
KX_SERVER_API kx_server_error kx_server_request_screenshot(kx_server* server, int slot, int* request_number) {
    if (server == nullptr) return KX_SERVER_ERROR_ARGUMENT;
    return guarded([&] { return server->engine.request_screenshot(slot, request_number); });
}

// A null argument counts as an empty one. An unknown scan name is reported before the slot is
// looked at.
KX_SERVER_API kx_server_error kx_server_request_scan(kx_server* server, int slot, const char* scan,
                                                     const char* argument) {
    if (server == nullptr || scan == nullptr) return KX_SERVER_ERROR_ARGUMENT;
    return guarded([&] { return server->engine.request_scan(slot, text_or_empty(scan), text_or_empty(argument)); });
}

// Needs no server: it is the same lookup that the engine uses to begin a scan query.
KX_SERVER_API kx_server_error kx_server_scan_selector(const char* scan, int* selector) {
    if (scan == nullptr || selector == nullptr) return KX_SERVER_ERROR_ARGUMENT;
    return guarded([&] {
        const auto found = kx::server::scan_selector(scan);
        if (!found) return KX_SERVER_ERROR_UNKNOWN;
        *selector = *found;
        return KX_SERVER_OK;
    });
}

KX_SERVER_API kx_server_error kx_server_send_console(kx_server* server, int slot, const char* text) {
    if (server == nullptr || text == nullptr) return KX_SERVER_ERROR_ARGUMENT;
    if (std::strlen(text) > 512) return KX_SERVER_ERROR_LIMIT;
    // The empty last text makes the engine send without a log line.
    return guarded([&] { return server->engine.query(slot, kx::peer::console_message(text, false), ""); });
}

// Slot -1 changes every client that has entered and the version given to later ones.
KX_SERVER_API kx_server_error kx_server_want_agent_version(kx_server* server, int slot, int version) {
    if (server == nullptr) return KX_SERVER_ERROR_ARGUMENT;
    return guarded([&] { return server->engine.want_agent_version(slot, version); });
}

}  // extern "C"
