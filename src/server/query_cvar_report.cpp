// Cvar reports: the value of one cvar as the server asked for it ('M'), or
// as a violation report once the server wants those ('L').
#include <cstring>

#include "host/host_calls.h"
#include "kestrix/shared_values.h"
#include "server/cvar_evaluation.h"
#include "server/query_answers.h"
#include "server/send_queue.h"
#include "util/home_spelling.h"
#include "util/text.h"

namespace kx {

namespace {
constexpr int kReportDelayMs = 4;
}  // namespace

void report_cvar(Module& m, HostInterface* host, const char* name, uint8_t kind) {
    if (name == nullptr || is_protected_cvar(name)) return;
    char shown[kQueryNameLength + 1];
    copy_bounded(shown, name, kQueryNameLength);
    char value[kHostTextSize];
    read_cvar(host, shown, value);

    char report[kSearchAnswerSize];
    const bool quoted = std::strchr(shown, ' ') != nullptr;
    format_bounded(report, sizeof report, quoted ? "%c\"%s\"" : "%c%s", kind, shown);
    append_bounded(report, sizeof report, shared::kCvarReportValueFormat, value);
    spell_home_folders(report + 1, m.player_homes, kMaxPlayerHomes);  // fs_homepath and its kind
    queue_message(m, host, report, static_cast<int>(std::strlen(report)) + 1, kReportDelayMs);
    if (kind == shared::kCvarViolationReportKind) m.cvar_checks.reports_on = true;
}

}  // namespace kx
