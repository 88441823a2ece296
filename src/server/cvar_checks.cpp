#include "server/cvar_checks.h"
namespace kx {
// Filled by a later subsystem.
void evaluate_next_cvar_check(Module&, HostInterface*, uint32_t) {}
void reset_cvar_checks(Module&) {}
void list_cvar_ranges(Module&, HostInterface*, int) {}
void receive_cvar_checks(Module&, HostInterface*, char*) {}
}  // namespace kx
