#include "update/transfer.h"

namespace kx {

void complete_master_transfers(Module&, HostInterface*, uint32_t) {}

}  // namespace kx
