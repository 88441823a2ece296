#include "update/agent.h"
namespace kx {
// Filled by the agent subsystem.
void query_agent_version(Module&, HostInterface*, int) {}
}  // namespace kx
