#pragma once
#include <cstdint>
#include "host/module.h"
namespace kx {
// Answers the server with a status number under the status rule.
void answer_status(Module& m, HostInterface* host, int status);
// Formats the status reply, remembers it as the last status sent, and sends
// it now (delay 0) or queues it; the status rule is the caller's business.
void send_status_reply(Module& m, HostInterface* host, int status, int delay_ms);
// Forgets the link values of the previous game server.
void reset_link_for_server(Module& m);
// Forgets the handshake of the previous game server; clears handshake_seen when not connected.
void reset_handshake_for_server(Module& m, bool connected);
}  // namespace kx
