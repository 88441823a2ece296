#include "commands/inspection.h"

#include "commands/setting_parsers.h"
#include "host/console.h"
#include "host/host_calls.h"
#include "util/text.h"

namespace kx {

namespace {

const char* plural(int n) { return n == 1 ? "" : "s"; }

// A walk step of service 110 or 111: the name it returned, copied, or false
// when the walk is over (null name, or no service at all).
bool next_walk_name(HostInterface* host, int code, char* buffer, char* name) {
    buffer[0] = '\0';
    int asked = 0;
    const kx_word result = call_service(host, code, buffer, &asked);
    if (!asked || result == 0) return false;
    copy_bounded(name, reinterpret_cast<const char*>(result), kHostTextSize - 1);
    return true;
}

}  // namespace

void search_bindings(Module& m, HostInterface* host, const char* text) {
    char buffer[kHostTextSize];
    int n = 0;
    int from = 0;
    format_bounded(buffer, sizeof buffer, "%d %s", from, text);
    for (int step = 0; step < kMaxInspectionSteps && call_service(host, KX_SVC_FIND_BINDING, buffer) == 0; ++step) {
        const int32_t key = read_signed_decimal(buffer);
        // Negative ends the search; a key before the start would search the same keys again.
        if (key < from) break;
        ++n;
        char name[kHostTextSize];
        char binding[kHostTextSize];
        format_bounded(name, sizeof name, "%d", int(key));
        if (call_service(host, KX_SVC_KEY_NAME, name) != 0) break;
        format_bounded(binding, sizeof binding, "%d", int(key));
        if (call_service(host, KX_SVC_KEY_BINDING, binding) != 0) break;
        console_print(m, 0, "%s = %s", name, binding);
        if (key == INT32_MAX) break;
        from = key + 1;
        format_bounded(buffer, sizeof buffer, "%d %s", from, text);
    }
    console_print(m, 0, "\"%s\" found in %d key binding%s", text, n, plural(n));
}

void search_variables(Module& m, HostInterface* host, const char* text) {
    char buffer[kHostTextSize];
    int n = 0;
    for (int step = 0; step < kMaxInspectionSteps; ++step) {
        // The same search text every time: the host remembers where it stopped.
        copy_bounded(buffer, text, kHostTextSize - 1);
        if (call_service(host, KX_SVC_CVAR_SEARCH, buffer) != 0 || buffer[0] == '\0') break;
        ++n;
        console_print(m, 0, "  %s", buffer);
    }
    console_print(m, 0, "\"%s\" found in %d cvar%s", text, n, plural(n));
}

void list_user_variables(Module& m, HostInterface* host) {
    char buffer[kHostTextSize];
    char name[kHostTextSize];
    int n = 0;
    for (int step = 0; step < kMaxInspectionSteps && next_walk_name(host, KX_SVC_CVAR_WALK, buffer, name); ++step) {
        if (name[0] == '\0') continue;
        const int32_t flags = parse_decimal(buffer);
        if ((flags & kUserVariableMask) == kUserVariableBits) {
            console_print(m, 0, "  %s", name);
            ++n;
        }
    }
    console_print(m, 0, "%d User-defined cvar%s found", n, plural(n));
}

void list_changed_variables(Module& m, HostInterface* host) {
    char buffer[kHostTextSize];
    char name[kHostTextSize];
    int n = 0;
    for (int step = 0; step < kMaxInspectionSteps && next_walk_name(host, KX_SVC_CVAR_CHANGED, buffer, name); ++step) {
        if (name[0] == '\0' || buffer[0] == '\0') continue;
        console_print(m, 0, "%s %s", name, buffer);
        ++n;
    }
    console_print(m, 0, "%d Changed cvar%s found", n, plural(n));
}

}  // namespace kx
