// Receiving the cvar check list ('K'): lines arrive over several messages;
// the module counts them and asks for the rest until a count line or a
// final line break closes the list.
#include <cstring>

#include "server/cvar_checks.h"
#include "util/ticks.h"

namespace kx {

namespace {

// A check line makes the next list request fall due about 500 ms later.
constexpr uint32_t kRequestAfterLine = 7500;
// A count line counts as a received line only once the lines have paused.
constexpr int32_t kLinePause = 10000;

bool is_line_start_blank(char c) { return c == ' ' || c == '\r' || c == '\n'; }

void count_line(CvarCheckState& s, uint32_t now) {
    s.progress += 1;
    s.line_time = now;
    s.request_time = now - kRequestAfterLine;
}

// The automatic listing: at most once per server and never twice within
// this many milliseconds (the whole list is many lines when it holds
// thousands of violated checks).
constexpr int32_t kListingInterval = 10000;

void complete_list(Module& m, HostInterface* host) {
    CvarCheckState& s = m.cvar_checks;
    s.progress = -1;
    const uint32_t now = m.platform.tick();
    if (s.listed || (s.listed_at != 0 && elapsed_ticks(now, s.listed_at) < kListingInterval)) return;
    s.listed = true;
    s.listed_at = now == 0 ? 1 : now;
    show_cvar_checks(m, host, 10);
}

}  // namespace

void reset_cvar_checks(Module& m) {
    CvarCheckState& s = m.cvar_checks;
    s.checks.set_count(0);
    s.accepted = 0;
    s.progress = 0;
    s.line_time = 0;
    s.request_time = 0;
    s.cursor = 0;
    s.reports_on = false;
    s.listed = false;
}

void receive_cvar_checks(Module& m, HostInterface* host, char* text) {
    if (text == nullptr) return;
    CvarCheckState& s = m.cvar_checks;
    if (s.progress == -1) {
        // A complete list takes single lines; a count that disagrees with it
        // starts the list requests again.
        const int result = add_cvar_check(m, text);
        if (result >= 0 && result != s.accepted) s.progress = 0;
        return;
    }

    const uint32_t now = m.platform.tick();
    char* line = text;
    while (is_line_start_blank(*line)) ++line;
    if (*line == '\0') return;
    for (;;) {
        char* end = std::strchr(line, '\n');
        if (end == nullptr) return;  // an unfinished line: the next request asks for it again
        *end = '\0';
        const int result = add_cvar_check(m, line);
        *end = '\n';
        if (result < 0) {
            count_line(s, now);
        } else {
            if (s.line_time != 0 && elapsed_ticks(now, s.line_time) > kLinePause) count_line(s, now);
            s.progress = -1;
            if (s.accepted < result) {
                s.progress = 0;  // more checks to come
            } else {
                complete_list(m, host);
            }
            return;
        }
        line = end + 1;
        while (is_line_start_blank(*line)) ++line;
        if (*line == '\0') {
            complete_list(m, host);
            return;
        }
    }
}

}  // namespace kx
