#include "update/agent.h"
namespace kx {
// Filled by the agent subsystem.
void query_agent_version(Module&, HostInterface*, int) {}
void handle_agent_request(Module&, HostInterface*, char*) {}
void handle_version_mismatch(Module&, HostInterface*, uint32_t) {}
void reset_distress_count(Module&) {}
}  // namespace kx
