#include "server/status.h"
namespace kx {
// Filled by a later subsystem.
void answer_status(Module&, HostInterface*, int) {}
void reset_link_for_server(Module&) {}
void reset_handshake_for_server(Module&, bool) {}
}  // namespace kx
