#include "server/inbound.h"
namespace kx {
// Filled by the server link.
int route_inbound(Module&, HostInterface*, int, const uint8_t*) { return 0; }
}  // namespace kx
