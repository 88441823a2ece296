// The MT19937 generator as the 1998 reference program seeds it
// (word 0 = seed, word i = 69069 * word i-1): the key stream of the secure
// envelope.
#pragma once

#include <cstdint>

namespace kx::peer {

class Mt19937 {
public:
    explicit Mt19937(uint32_t seed);
    uint32_t next();  // tempered output

private:
    uint32_t mt_[624];
    int mti_;
};

}  // namespace kx::peer
