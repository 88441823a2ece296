#include "server/connect_text.h"
namespace kx {
// Filled by the server link.
const char* append_connect_text(Module&, int, char*, int*) { return nullptr; }
}  // namespace kx
