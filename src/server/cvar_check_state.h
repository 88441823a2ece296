// The cvar checks that the current game server requires.
#pragma once

#include <cstdint>

#include "kestrix/shared_values.h"
#include "util/record_list.h"

namespace kx {

enum CvarCheckKind : uint8_t {
    kCheckInside = 1,
    kCheckOutside = 2,
    kCheckInclude = 21,
    kCheckExclude = 22,
};

struct CvarCheck {
    char name[shared::kCvarCheckNameLength + 1];
    uint8_t kind;
    char text[shared::kCvarCheckTextLength + 1];  // include / exclude
    double low;                                   // inside / outside; low <= high
    double high;
    uint32_t warned_at;                           // tick of the last warning; 0 = never
};

// The server sends the list, the module keeps it: more than this many
// checks would only be a server filling the player's memory.
inline constexpr int32_t kMaxCvarChecks = 4096;

struct CvarCheckState {
    RecordList checks{static_cast<int32_t>(sizeof(CvarCheck))};
    int32_t progress = 0;         // -1: list complete; else check lines received
    int32_t accepted = 0;         // check lines taken, a repeated check included (a count line counts these)
    uint32_t line_time = 0;       // when the last check line arrived; 0 = none yet
    uint32_t request_time = 0;    // base of the list request timer
    int32_t cursor = 0;           // next check to evaluate
    bool reports_on = false;      // the server asked for violation reports
    // The listing shown when a list completes: once per server, never twice
    // within ten seconds, so that a server cannot have it printed again and
    // again by reopening and closing its list. kx_CvarList shows it anyway.
    bool listed = false;          // shown for this server; reset with the list
    uint32_t listed_at = 0;       // when it was last shown; kept across servers
};

}  // namespace kx
