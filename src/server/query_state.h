// What the server queries remember between messages.
#pragma once

#include <cstdint>

namespace kx {

struct QueryState {
    int32_t last_check_status = 0;   // reported by the last-check-status query
    uint32_t last_status_time = 0;   // when the last random status went out
};

}  // namespace kx
