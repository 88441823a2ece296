#include "master/master_link.h"
namespace kx {
// Filled by a later subsystem.
void run_master_query(Module&, HostInterface*, uint32_t) {}
void receive_master_datagram(Module&, int, const uint8_t*) {}
}  // namespace kx
