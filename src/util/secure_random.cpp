#include "util/secure_random.h"

#if KX_HAVE_SODIUM
#include <sodium.h>
#endif

namespace kx {

bool secure_random(Platform& platform, void* out, size_t length) {
#if KX_HAVE_SODIUM
    if (sodium_init() >= 0) {
        randombytes_buf(out, length);
        return true;
    }
#endif
    return platform.system_random(out, length);
}

bool secure_below(Platform& platform, uint32_t bound, uint32_t& value) {
    if (bound == 0 || bound > 256) return false;
    // Bytes at or above the last whole multiple of bound are drawn again.
    const uint32_t limit = 256 - 256 % bound;
    for (;;) {
        uint8_t byte = 0;
        if (!secure_random(platform, &byte, 1)) return false;
        if (byte < limit) {
            value = byte % bound;
            return true;
        }
    }
}

}  // namespace kx
