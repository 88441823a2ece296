// Server console messages ('A') and the host-action trigger (kind 8).
#include <cstring>

#include "commands/server_requests.h"
#include "host/console.h"
#include "host/host_calls.h"
#include "kestrix/shared_values.h"
#include "server/handlers.h"

namespace kx {

void handle_console_message(Module& m, HostInterface*, const char* text) {
    note_server_answer(m);
    const size_t marker = std::strlen(shared::kConsoleMarker);
    if (std::strncmp(text, shared::kConsoleMarker, marker) != 0) {
        console_print(m, 1, "%s", text);
        return;
    }
    // Marked messages always reach the log, under the server's own label.
    const int32_t saved = m.settings.log_to_file;
    m.settings.log_to_file = 1;
    console_print_prefixed(m, kServerConsolePrefix, 1, "%s", text + marker);
    m.settings.log_to_file = saved;
}

void handle_host_action_trigger(Module&, HostInterface* host, const char* text) {
    if (std::strcmp(text, shared::kHostActionTrigger) == 0) host_do(host, kServerActionName, text);
}

}  // namespace kx
