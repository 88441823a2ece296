#include "server/message_dispatch.h"

#include "commands/registered_names.h"
#include "kestrix/shared_values.h"
#include "protection/scans.h"
#include "server/cvar_checks.h"
#include "server/handlers.h"
#include "server/queries.h"
#include "update/agent.h"
#include "update/transfer.h"

namespace kx {

int dispatch_server_message(Module& m, HostInterface* host, int length, uint8_t* message) {
    if (message == nullptr || length <= 0) return 1;
    const int n = length - 1;
    uint8_t* body = message + 1;
    char* text = reinterpret_cast<char*>(body);
    switch (message[0]) {
        case shared::kServerUploadCommand: handle_upload_command(m, text); break;
        case shared::kServerAddressed: handle_addressed_message(m, host, n, body); break;
        case shared::kServerHostAction: handle_host_action_trigger(m, host, text); break;
        case shared::kServerProtectionChallenge: store_protection_challenge(m, n, body); break;
        case shared::kServerConsoleText: handle_console_message(m, host, text); break;
        case shared::kServerQuery: answer_server_query(m, host, text, n); break;
        case shared::kServerVersion: handle_version_message(m, host, text); break;
        case shared::kServerFileAnnouncement: announce_file(m, host, text); break;
        case shared::kServerFilePiece: receive_file_piece(m, host, n, body); break;
        case shared::kServerScreenshotRequest: handle_screenshot_request(m, host, text); break;
        case shared::kServerCvarChecks: receive_cvar_checks(m, host, text); break;
        case shared::kServerAgentRequest: handle_agent_request(m, host, text); break;
        case shared::kServerScreenshotRestart: handle_screenshot_restart(m, n, text); break;
        case shared::kServerScanSignatures: store_signature_records(m, host, n, body); break;
        default: break;
    }
    return 1;
}

}  // namespace kx
