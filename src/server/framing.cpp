#include "server/framing.h"
namespace kx {
// Filled by the server link.
void send_message(Module&, HostInterface*, const void*, int) {}
void queue_message(Module&, HostInterface*, const void*, int, int) {}
}  // namespace kx
