#include "server/queries.h"
namespace kx {
// Filled by a later subsystem.
void set_last_check_status(Module&, int) {}
void answer_server_query(Module&, HostInterface*, char*, int) {}
}  // namespace kx
