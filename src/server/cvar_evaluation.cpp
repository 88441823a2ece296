// One check per work pass: the list request while the list is incomplete,
// then the next check against its live value, with a warning (and a report
// once the server asked for them) on a violation.
#include "server/cvar_evaluation.h"

#include <cstring>

#include "kestrix/shared_values.h"
#include "server/cvar_checks.h"
#include "server/framing.h"
#include "server/query_answers.h"
#include "server/warning.h"
#include "util/real_text.h"
#include "util/text.h"
#include "util/ticks.h"
#include "host/step_timer.h"

namespace kx {

namespace {

constexpr int32_t kListRequestInterval = 8000;
constexpr int32_t kWarningRepeat = 10000;

// The upper-cased value without one trailing double quote, for the text
// relations.
void text_form(const char* value, char out[kHostTextSize]) {
    copy_bounded(out, value, kHostTextSize - 1);
    for (char* p = out; *p != '\0'; ++p) {
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    }
    const size_t n = std::strlen(out);
    if (n > 0 && out[n - 1] == '"') out[n - 1] = '\0';
}

void send_list_request(Module& m, HostInterface* host) {
    char request[32];
    const int n = format_bounded(request, sizeof request, shared::kCvarListRequestFormat, shared::kCvarListRequestKind,
                                 shared::kCvarListRequestSubkind, int(m.cvar_checks.progress));
    if (n > 0) send_message(m, host, request, n + 1);
}

void warn(Module& m, const CvarCheck& check, const char* value) {
    char shown[50];
    char low[50];
    char high[50];
    const bool text = check.kind == kCheckInclude || check.kind == kCheckExclude;
    if (is_protected_cvar(check.name)) {
        copy_bounded(shown, kProtectedValue, sizeof shown - 1);
    } else if (text) {
        copy_bounded(shown, value, sizeof shown - 1);
    } else {
        format_real(parse_real(value), shown, sizeof shown, 6);
    }
    format_real(check.low, low, sizeof low, 6);
    format_real(check.high, high, sizeof high, 6);
    const bool equal = check.low == check.high;

    char line[512];
    switch (check.kind) {
        case kCheckInside:
            if (equal) {
                format_bounded(line, sizeof line, "Cvar %s = %s must be EQUAL to %s", check.name, shown, low);
            } else {
                format_bounded(line, sizeof line, "Cvar %s = %s must be INSIDE %s to %s", check.name, shown, low, high);
            }
            break;
        case kCheckOutside:
            if (equal) {
                format_bounded(line, sizeof line, "Cvar %s = %s must NOT be EQUAL to %s", check.name, shown, low);
            } else {
                format_bounded(line, sizeof line, "Cvar %s = %s must be OUTSIDE %s to %s", check.name, shown, low,
                               high);
            }
            break;
        case kCheckInclude:
            format_bounded(line, sizeof line, "Cvar %s = %s must INCLUDE \"%s\"", check.name, shown, check.text);
            break;
        default:
            format_bounded(line, sizeof line, "Cvar %s = %s must NOT INCLUDE \"%s\"", check.name, shown, check.text);
            break;
    }
    show_warning(m, line, false);
}

}  // namespace

bool is_protected_cvar(const char* name) {
    return find_text(name, "pass", false) != nullptr || find_text(name, "cdkey", false) != nullptr;
}

void read_check_value(HostInterface* host, const char* name, char value[kHostTextSize]) {
    read_cvar(host, name, value);
    if (value[0] == '"') std::memmove(value, value + 1, std::strlen(value));
}

bool check_violated(const CvarCheck& check, const char* value) {
    if (check.kind == kCheckInclude || check.kind == kCheckExclude) {
        char upper[kHostTextSize];
        text_form(value, upper);
        const bool found = find_text(upper, check.text, true) != nullptr;
        return check.kind == kCheckInclude ? !found : found;
    }
    const double v = parse_real(value);
    if (check.kind == kCheckInside) return v < check.low - kCheckTolerance || v > check.high + kCheckTolerance;
    if (check.kind == kCheckOutside) return check.low - kCheckTolerance < v && v < check.high + kCheckTolerance;
    return false;
}

void evaluate_next_cvar_check(Module& m, HostInterface* host, uint32_t now) {
    KX_STEP("cvar check");
    CvarCheckState& s = m.cvar_checks;
    if (s.progress >= 0) {
        // Nothing is judged against a list that is still arriving, except on
        // the pass that asks for more of it.
        if (!m.handshake.seen || elapsed_ticks(now, s.request_time) < kListRequestInterval) return;
        s.request_time = now;
        send_list_request(m, host);
    }
    const int32_t count = s.checks.count();
    if (count == 0) return;
    if (s.cursor < 0 || s.cursor >= count) s.cursor = 0;
    auto* check = static_cast<CvarCheck*>(s.checks.at(s.cursor));
    s.cursor += 1;
    if (check->name[0] == '\0') return;

    char value[kHostTextSize];
    read_check_value(host, check->name, value);
    if (!check_violated(*check, value)) return;
    if (check->warned_at != 0 && elapsed_ticks(now, check->warned_at) <= kWarningRepeat) return;
    warn(m, *check, value);
    check->warned_at = now != 0 ? now : 1;
    if (s.reports_on) report_cvar(m, host, check->name, shared::kCvarViolationReportKind);
}

}  // namespace kx
