#include "update/transfer.h"
namespace kx {
// Filled by a later subsystem.
void complete_master_transfers(Module&, HostInterface*, uint32_t) {}
}  // namespace kx
