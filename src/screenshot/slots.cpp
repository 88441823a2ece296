#include "screenshot/slots.h"
namespace kx {
// Filled by a later subsystem.
void run_screenshot_slots(Module&, HostInterface*, uint32_t) {}
void reset_screenshot_slots(Module&) {}
void prepare_local_slot(Module&, HostInterface*, const char*) {}
void prepare_server_slot(Module&, HostInterface*, int, int) {}
}  // namespace kx
