/*
 * Plays the host for the module under test. The constructor puts static functions into the
 * HostInterface record; as plain function pointers they carry no object, so they reach the current
 * FakeHost through g_active. Requests are answered from fields that a test fills in, and calls are
 * recorded for it to check. Walks and searches keep their position between calls, so an answer can
 * depend on the calls before it.
 */
#include "support/fake_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kx::test {

namespace {
FakeHost* g_active = nullptr;

// The buffer must hold 256 bytes; longer text is cut to 255 characters and the closing zero.
void put(char* buffer, const std::string& text) {
    std::snprintf(buffer, 256, "%s", text.c_str());
}
}  // namespace

FakeHost::FakeHost() {
    record_.magic = KX_HOST_MAGIC;
    record_.host_service = service;
    record_.host_action = action;
    record_.host_print = print;
    record_.host_send = send;
    record_.host_send_to = send_to;
    record_.host_capture = capture;
    cvars.emplace("cl_kestrix", std::string("1"));
    previous_ = g_active;
    g_active = this;
}

// Hosts must be destroyed in the reverse order of their creation, as nested scopes do, because
// each one puts back the host that was active when it was made.
FakeHost::~FakeHost() { g_active = previous_; }

FakeHost* FakeHost::active() { return g_active; }

void FakeHost::forget_calls() {
    reader_calls.clear();
    printed.clear();
    actions.clear();
    sent.clear();
    sent_to.clear();
    service_calls.clear();
    walk_all_ = 0;
    walk_changed_ = 0;
    search_position_.clear();
    walk_name_.clear();
}

int FakeHost::count_printed(const std::string& text) const {
    int n = 0;
    // Counts lines, not occurrences: a line that holds the text twice adds one.
    for (const auto& line : printed) n += line.find(text) != std::string::npos;
    return n;
}

// The buffer carries the request in and the answer out, so the request is recorded before it is
// overwritten. Return values differ by code: lookups give 0 for success and 1 for a miss, while
// the walks give the address of a name, or 0 at the end.
kx_word FakeHost::answer(int code, char* buffer) {
    service_calls.emplace_back(code, buffer);
    if (on_service) on_service(code);
    switch (code) {
        case KX_SVC_CVAR:
        case KX_SVC_CVAR_BUILT: {
            auto it = cvars.find(buffer);
            if (it == cvars.end()) return 1;
            put(buffer, it->second);
            return 0;
        }
        case KX_SVC_SERVER_ADDRESS:
            put(buffer, server_address);
            return 0;
        // The request is a first key number, a space and the text to find. With keys 32 "+jump"
        // and 70 "+attack", "0 +" gives 32 and "33 +" gives 70, so a caller goes on from the last
        // key plus one.
        case KX_SVC_FIND_BINDING: {
            int from = std::atoi(buffer);
            // Cutting at the first space lets the text have spaces of its own; without a space it
            // is empty and matches any binding.
            const char* space = std::strchr(buffer, ' ');
            std::string needle = space ? space + 1 : "";
            for (const auto& [key, text] : bindings) {
                if (key >= from && text.find(needle) != std::string::npos) {
                    put(buffer, std::to_string(key));
                    return 0;
                }
            }
            return 1;
        }
        case KX_SVC_KEY_BINDING: {
            auto it = bindings.find(std::atoi(buffer));
            put(buffer, it == bindings.end() ? "" : it->second);
            return 0;
        }
        case KX_SVC_KEY_NAME: {
            auto it = key_names.find(std::atoi(buffer));
            put(buffer, it == key_names.end() ? "" : it->second);
            return 0;
        }
        case KX_SVC_CVAR_SEARCH: {
            std::string needle = buffer;
            // Each search text has its own position, so repeating the same request gives the next
            // match. The caller has to write the text again each time, since the answer replaced
            // it.
            size_t& pos = search_position_[needle];
            while (pos < cvar_flags.size()) {
                const std::string& name = cvar_flags[pos++].first;
                if (name.find(needle) != std::string::npos) {
                    auto value = cvars.find(name);
                    std::snprintf(buffer, 256, "%s \"%s\"", name.c_str(),
                                  value == cvars.end() ? "" : value->second.c_str());
                    return 0;
                }
            }
            // The end of the list resets the position, and the same search can then be run from
            // the start.
            pos = 0;
            buffer[0] = '\0';
            return 1;
        }
        case KX_SVC_CVAR_WALK:
            if (walk_all_ >= cvar_flags.size()) {
                walk_all_ = 0;
                return 0;
            }
            // The returned address points into walk_name_, which both walks share, so it holds
            // until the next step of either. The flags go out in decimal: 0x80 becomes "128".
            walk_name_ = cvar_flags[walk_all_].first;
            put(buffer, std::to_string(cvar_flags[walk_all_].second));
            ++walk_all_;
            return reinterpret_cast<kx_word>(walk_name_.c_str());
        case KX_SVC_CVAR_CHANGED:
            if (walk_changed_ >= changed.size()) {
                walk_changed_ = 0;
                return 0;
            }
            walk_name_ = changed[walk_changed_].first;
            put(buffer, changed[walk_changed_].second);
            ++walk_changed_;
            return reinterpret_cast<kx_word>(walk_name_.c_str());
        case KX_SVC_DIAG_A:
        case KX_SVC_DIAG_B:
            return diag_result;
        case KX_SVC_TIMED_REPORT:
            put(buffer, timed_report);
            // Here 1 means that there is a report, unlike the lookups above, where it means a
            // miss.
            return timed_report.empty() ? 0 : 1;
        case KX_SVC_GAME_FOLDER:
            if (game_folder.empty()) return 1;
            put(buffer, game_folder);
            return 0;
        case KX_SVC_HOST_LIST: {
            // A negative number turns into a huge index, so it gets the same empty text as one
            // past the end.
            size_t index = static_cast<size_t>(std::atoi(buffer));
            put(buffer, index < host_list.size() ? host_list[index] : "");
            return 0;
        }
        default:
            return 1;
    }
}

kx_word KX_CDECL FakeHost::service(int code, char* buffer) { return g_active->answer(code, buffer); }

void KX_CDECL FakeHost::action(const char* name, const char* argument) {
    g_active->actions.emplace_back(name ? name : "", argument ? argument : "");
    // The action writes the cvar back, so that a later KX_SVC_CVAR request reads the value just
    // set.
    if (name && std::strcmp(name, "set_cl_kestrix") == 0) g_active->cvars["cl_kestrix"] = argument ? argument : "";
}

void KX_CDECL FakeHost::print(const char* text, int) { g_active->printed.emplace_back(text); }

void KX_CDECL FakeHost::send(int length, const void* data) {
    auto* p = static_cast<const uint8_t*>(data);
    // The bytes are copied because the caller's data need not outlive the call; a negative length
    // is recorded as an empty message.
    g_active->sent.emplace_back(p, p + (length > 0 ? length : 0));
}

void KX_CDECL FakeHost::send_to(const char* address, int port, int length, const void* data) {
    auto* p = static_cast<const uint8_t*>(data);
    g_active->sent_to.push_back({address ? address : "", port, std::vector<uint8_t>(p, p + (length > 0 ? length : 0))});
}

kx_word KX_CDECL FakeHost::capture(int code, ...) {
    FakeHost& h = *g_active;
    // Without frame_pixel the host has no capture at all, and every code gets 0.
    if (!h.frame_pixel) return 0;
    switch (code) {
        case KX_CAP_BEGIN: return h.capture_first;
        case KX_CAP_SECOND: return h.capture_second;
        case KX_CAP_WIDTH: return h.frame_width;
        case KX_CAP_HEIGHT: return h.frame_height;
        case KX_CAP_READ_ROUTINE: return h.offer_reader ? reinterpret_cast<kx_word>(&FakeHost::read_frame) : 0;
        // The hand-over is offered through this answer, which depends on handover_answers; the
        // routine's address below is given out either way.
        case KX_CAP_HANDOVER: return h.handover_answers.empty() ? 0 : KX_CAP_HANDOVER_MAGIC;
        case KX_CAP_HANDOVER_ROUTINE: return reinterpret_cast<kx_word>(&FakeHost::hand_over);
        default: return 0;
    }
}

int KX_CDECL FakeHost::hand_over(int x, int y, int width, int height, kx_word first, kx_word second,
                                  unsigned char* rgb) {
    FakeHost& h = *g_active;
    h.handover_calls.push_back({{x, y, width, height, first, second}, rgb != nullptr});
    // The call just recorded is counted, so n starts at 0. With two answers set, the third call
    // has n = 2 and gets the second answer again. The list must not be empty, as back() needs an
    // element.
    const size_t n = h.handover_calls.size() - 1;
    const int answer = n < h.handover_answers.size() ? h.handover_answers[n] : h.handover_answers.back();
    // Pixels are written for a ready frame with a buffer; a call without one still uses up its
    // answer.
    if (answer == KX_FRAME_READY && rgb != nullptr) {
        for (int row = 0; row < height; ++row) {
            for (int column = 0; column < width; ++column) {
                h.frame_pixel(x + column, y + height - 1 - row, rgb + (size_t(row) * size_t(width) + size_t(column)) * 3);
            }
        }
    }
    return answer;
}

void KX_CDECL FakeHost::read_frame(int x, int y, int width, int height, kx_word first, kx_word second,
                                   unsigned char* rgb) {
    FakeHost& h = *g_active;
    h.reader_calls.push_back({x, y, width, height, first, second});
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            h.frame_pixel(x + column, y + height - 1 - row, rgb + (size_t(row) * size_t(width) + size_t(column)) * 3);
        }
    }
}

}  // namespace kx::test
