// The MT19937 generator with the 1998 reference seeding (word 0 = seed,
// word i = 69069 * word i-1). One instance is shared by the module: the
// secure envelope and the screenshot scheduler both reseed it.
#pragma once

#include <cstdint>

namespace kx {

class Mt19937 {
public:
    static constexpr int kStateWords = 624;

    Mt19937() { seed(4357); }
    void seed(uint32_t value);
    uint32_t next();  // tempered output

private:
    void regenerate();

    uint32_t state_[kStateWords];
    int index_ = kStateWords;
};

}  // namespace kx
