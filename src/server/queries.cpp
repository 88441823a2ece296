#include "server/queries.h"

#include "commands/registered_names.h"
#include "kestrix/shared_values.h"
#include "protection/scans.h"
#include "server/query_answers.h"
#include "host/step_timer.h"

namespace kx {

void set_last_check_status(Module& m, int status) { m.queries.last_check_status = status; }

void answer_server_query(Module& m, HostInterface* host, char* text, int length) {
    KX_STEP("query");
    if (text == nullptr || length < 1) return;
    char* argument = text + 1;
    switch (text[0]) {
        case shared::kQueryCvarValue: report_cvar(m, host, argument, shared::kCvarReportKind); break;
        case shared::kQueryCvarReports: report_cvar(m, host, argument, shared::kCvarViolationReportKind); break;
        case shared::kQueryBindings: answer_binding_search(m, host, argument); break;
        case shared::kQueryCvarSearch: answer_cvar_search(m, host, argument); break;
        case shared::kQueryUserCvars: answer_user_cvars(m, host); break;
        case shared::kQueryChangedCvars: answer_changed_cvars(m, host); break;
        case shared::kQueryRegisteredNames: send_registered_names(m, host); break;
        case shared::kQueryNumberExchange: answer_number_exchange(m, host, argument); break;
        case shared::kQueryFilePiece: answer_file_piece(m, host, argument); break;
        case shared::kQueryRandomStatus: answer_random_status(m, host); break;
        case shared::kQueryHostFile: answer_host_file(m, host, argument); break;
        case shared::kQueryLastCheckStatus: answer_last_check_status(m, host); break;
        default:
            request_scan(m, host, text[0], argument);  // unknown selectors are ignored there
            break;
    }
}

}  // namespace kx
