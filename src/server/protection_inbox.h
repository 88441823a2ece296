// What the game server hands the protection checks with message kind 9,
// kept so that the exchange stays in step, and the scans' quick timer.
// The 'S' signatures belong to the scans (protection/signatures.h).
#pragma once

#include <cstdint>
#include <vector>

namespace kx {

inline constexpr int kChallengeTextLength = 255;

struct ProtectionInbox {
    uint32_t challenge_value = 0;
    char challenge_text[kChallengeTextLength + 1] = {};
    uint32_t scan_tick = 0;              // base of the scans' quick timer
};

}  // namespace kx
