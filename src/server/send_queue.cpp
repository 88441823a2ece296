#include "server/send_queue.h"
namespace kx {
// Filled by a later subsystem.
void drain_send_queue(Module&, HostInterface*, uint32_t) {}
}  // namespace kx
