#include "commands/config_files.h"
namespace kx {
// Filled by the configuration files.
void load_config(Module&, HostInterface*, const char*, int, int) {}
}  // namespace kx
