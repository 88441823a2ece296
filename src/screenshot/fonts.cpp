#include "screenshot/fonts.h"
namespace kx {
// Filled by the screenshot overlay.
void prepare_fonts() {}
}  // namespace kx
