#include "commands/registered_names.h"
namespace kx {
// Filled by a later subsystem.
void load_registered_names(Module&, const char*, int) {}
void save_registered_names(Module&, const char*) {}
void send_registered_names(Module&, HostInterface*) {}
}  // namespace kx
