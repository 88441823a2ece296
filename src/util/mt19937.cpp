#include "util/mt19937.h"

namespace kx {

namespace {
constexpr int kShift = 397;
constexpr uint32_t kMatrixA = 0x9908B0DFu;
constexpr uint32_t kUpperMask = 0x80000000u;
constexpr uint32_t kLowerMask = 0x7FFFFFFFu;
}  // namespace

void Mt19937::seed(uint32_t value) {
    state_[0] = value;
    for (int i = 1; i < kStateWords; ++i) state_[i] = 69069u * state_[i - 1];
    index_ = kStateWords;
}

void Mt19937::regenerate() {
    for (int i = 0; i < kStateWords; ++i) {
        uint32_t y = (state_[i] & kUpperMask) | (state_[(i + 1) % kStateWords] & kLowerMask);
        state_[i] = state_[(i + kShift) % kStateWords] ^ (y >> 1) ^ ((y & 1u) ? kMatrixA : 0u);
    }
    index_ = 0;
}

uint32_t Mt19937::next() {
    if (index_ >= kStateWords) regenerate();
    uint32_t y = state_[index_++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}

}  // namespace kx
