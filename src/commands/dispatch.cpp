#include "commands/dispatch.h"
namespace kx {
// Filled by the command dispatcher.
int dispatch_command(Module&, HostInterface*, int, char*, int, int) { return 1; }
void complete_command(Module&, HostInterface*, char*) {}
}  // namespace kx
