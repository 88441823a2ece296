// The player's registered names, in the order of registration.
#pragma once

#include <cstdint>

#include "util/digest.h"
#include "util/record_list.h"

namespace kx {

inline constexpr int kRegisteredMatchLength = 32;
inline constexpr int kRegisteredPasswordLength = 32;

// One slot; an empty match marks a deleted one.
struct RegisteredName {
    char match[kRegisteredMatchLength + 1];
    char password[kRegisteredPasswordLength + 1];      // as typed; the file needs it
    char password_digest[kDigestHexLength + 1];        // seeded MD5, upper case
    uint8_t kind;                                      // 1 full, 2 partial, 0 deleted
};

inline constexpr uint8_t kRegisteredFull = 1;
inline constexpr uint8_t kRegisteredPartial = 2;

struct RegisteredNamesState {
    RecordList names{static_cast<int32_t>(sizeof(RegisteredName))};
};

}  // namespace kx
