// Arithmetic on readings of the platform's 32-bit millisecond tick, which
// wraps about every 49.7 days. Every tick comparison in the module goes
// through elapsed_ticks.
#pragma once

#include <cstdint>

namespace kx {

// Milliseconds from then to now, never negative. Readings up to 5 s out of
// order (then slightly after now) count as no time passed; a larger backward
// step is taken as a wrap of the signed difference and adds 2^31.
inline int32_t elapsed_ticks(uint32_t now, uint32_t then) {
    const uint32_t difference = now - then;  // wraps by design
    const int32_t d = static_cast<int32_t>(difference);
    if (d >= 0) return d;
    if (d > -5000) return 0;
    return static_cast<int32_t>(difference + 0x80000000u);
}

}  // namespace kx
