#include "screenshot/capture.h"
namespace kx {
// Filled by a later subsystem.
void open_surface(Module&) {}
void load_palette(Module&) {}
}  // namespace kx
