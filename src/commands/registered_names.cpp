#include "commands/registered_names.h"
namespace kx {
// Filled by a later subsystem.
void load_registered_names(Module&, const char*, int) {}
void save_registered_names(Module&, const char*) {}
void add_registered_name(Module&, HostInterface*, const char*, const char*, const char*, int) {}
void delete_registered_name(Module&, HostInterface*, int) {}
void list_registered_names(Module&, HostInterface*) {}
void send_registered_names(Module&, HostInterface*) {}
}  // namespace kx
