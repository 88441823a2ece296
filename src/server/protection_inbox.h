// What the game server hands the protection checks (message kinds 9 and
// 'S'). The checks themselves are not part of this module; the data is kept
// so that the exchange stays in step.
#pragma once

#include <cstdint>
#include <vector>

namespace kx {

inline constexpr int kChallengeTextLength = 255;
inline constexpr int kMaxSignatureBytes = 1100;

struct ProtectionInbox {
    uint32_t challenge_value = 0;
    char challenge_text[kChallengeTextLength + 1] = {};
    std::vector<uint8_t> signatures;     // body of the last 'S' message
    uint32_t scan_tick = 0;              // base of the 67-second scan timer
};

}  // namespace kx
