// The module's 15-bit pseudo-random generator (results 0..32767), seeded
// with the tick at start-up. Deterministic so that tests can replay it.
#pragma once

#include <cstdint>

namespace kx {

class Random15 {
public:
    void seed(uint32_t value) { state_ = value; }
    int next() {
        state_ = state_ * 214013u + 2531011u;
        return static_cast<int>((state_ >> 16) & 0x7FFF);
    }
    // Two draws combined as (r1 << 16) | r2.
    uint32_t next32() {
        uint32_t r1 = static_cast<uint32_t>(next());
        uint32_t r2 = static_cast<uint32_t>(next());
        return (r1 << 16) | r2;
    }

private:
    uint32_t state_ = 1;
};

}  // namespace kx
