#include "kxpeer/mt19937.h"

namespace kx::peer {

namespace {
constexpr int N = 624;
constexpr int M = 397;
constexpr uint32_t kMag01[2] = {0x0u, 0x9908B0DFu};
}  // namespace

Mt19937::Mt19937(uint32_t seed) {
    mt_[0] = seed;
    for (mti_ = 1; mti_ < N; ++mti_) mt_[mti_] = 69069u * mt_[mti_ - 1];
}

uint32_t Mt19937::next() {
    uint32_t y;
    if (mti_ >= N) {
        int kk = 0;
        for (; kk < N - M; ++kk) {
            y = (mt_[kk] & 0x80000000u) | (mt_[kk + 1] & 0x7FFFFFFFu);
            mt_[kk] = mt_[kk + M] ^ (y >> 1) ^ kMag01[y & 1u];
        }
        for (; kk < N - 1; ++kk) {
            y = (mt_[kk] & 0x80000000u) | (mt_[kk + 1] & 0x7FFFFFFFu);
            mt_[kk] = mt_[kk + (M - N)] ^ (y >> 1) ^ kMag01[y & 1u];
        }
        y = (mt_[N - 1] & 0x80000000u) | (mt_[0] & 0x7FFFFFFFu);
        mt_[N - 1] = mt_[M - 1] ^ (y >> 1) ^ kMag01[y & 1u];
        mti_ = 0;
    }
    y = mt_[mti_++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}

}  // namespace kx::peer
