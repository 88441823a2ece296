// kx_CvarList, and the summary shown when a complete list has arrived: every
// check with the live value and its verdict.
#include <cstring>

#include "host/console.h"
#include "server/cvar_checks.h"
#include "server/cvar_evaluation.h"
#include "util/text.h"

namespace kx {

namespace {

constexpr int kListingLineSize = 1025;

void describe(const CvarCheck& check, char* line) {
    if (check.kind == kCheckInclude || check.kind == kCheckExclude) {
        append_bounded(line, kListingLineSize, "must %sINCLUDE \"%s\" ", check.kind == kCheckExclude ? "NOT " : "",
                       check.text);
        return;
    }
    char low[50];
    char high[50];
    format_real(check.low, low, sizeof low, 6);
    format_real(check.high, high, sizeof high, 6);
    const bool inside = check.kind == kCheckInside;
    if (check.low == check.high) {
        append_bounded(line, kListingLineSize, "must %s to %s ", inside ? "be EQUAL" : "NOT be EQUAL", low);
    } else {
        append_bounded(line, kListingLineSize, "must be %s %s to %s ", inside ? "INSIDE" : "OUTSIDE", low, high);
    }
}

}  // namespace

void show_cvar_checks(Module& m, HostInterface* host, int limit) {
    const RecordList& checks = m.cvar_checks.checks;
    int ok_lines = 0;
    int violations = 0;
    bool truncated = false;
    for (int32_t i = 0; i < checks.count(); ++i) {
        const auto& check = *static_cast<const CvarCheck*>(checks.at(i));
        if (check.name[0] == '\0') continue;
        char value[kHostTextSize];
        read_check_value(host, check.name, value);
        const bool violated = check_violated(check, value);
        const size_t n = std::strlen(value);
        if (n > 0 && value[n - 1] == '"') value[n - 1] = '\0';

        char line[kListingLineSize];
        format_bounded(line, sizeof line, "%s = \"%s\" : ", check.name,
                       is_protected_cvar(check.name) ? kProtectedValue : value);
        describe(check, line);
        append_bounded(line, sizeof line, "%s", violated ? "(VIOLATION)" : "(OK)");
        if (violated) {
            ++violations;
        } else if (limit > 0 && ok_lines >= limit) {
            truncated = true;
            continue;
        } else {
            ++ok_lines;
        }
        console_print(m, 0, "%s", line);
    }
    console_print(m, 0, "%d Current Cvar Violation%s", violations, violations == 1 ? "" : "s");
    if (truncated) console_print(m, 0, "CvarList truncated; Use kx_cvarlist to see entire list");
}

void list_cvar_ranges(Module& m, HostInterface* host, int argument) { show_cvar_checks(m, host, argument); }

}  // namespace kx
