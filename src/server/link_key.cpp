#include "server/link_key.h"
namespace kx {
// Filled by the server link.
void make_link_key(Module&, HostInterface*) {}
const char* make_link_key_from(Module&, const uint32_t*) { return ""; }
}  // namespace kx
