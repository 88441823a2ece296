#include "master/directory.h"
namespace kx {
// Filled by the directory subsystem.
void load_directory(Module&, const char*) {}
void import_pending_directory(Module&, HostInterface*) {}
void receive_directory_data(Module&, int, const uint8_t*) {}
}  // namespace kx
