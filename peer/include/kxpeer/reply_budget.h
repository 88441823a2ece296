// What a server facing the open network may send to one address in a window
// of time. A datagram's sender address can be forged, so without a limit a
// 20-byte query could make the server send a large answer to anyone: with
// it, an address receives at most the budget per window, whatever it (or
// someone in its name) asks, and the table of addresses stays bounded.
//
//   ReplyBudget budget(ReplyLimits{128 * 1024, 60000, 4096});
//   if (budget.take(sender_address, bytes_of(reply), now_ms)) send(reply);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace kx::peer {

struct ReplyLimits {
    uint64_t bytes_per_window = 128 * 1024;  // per address
    uint64_t window_ms = 60000;
    size_t max_addresses = 4096;             // addresses tracked at once
};

class ReplyBudget {
public:
    explicit ReplyBudget(const ReplyLimits& limits = {}) : limits_(limits) {}

    // Takes bytes from the address's budget for the window that now_ms falls
    // in (windows start with an address's first answer). False, taking
    // nothing, when they do not fit, or when the table is full of addresses
    // still inside their windows: a flood from many addresses is refused
    // rather than let in by forgetting what they were sent.
    bool take(const std::string& address, uint64_t bytes, uint64_t now_ms);

    const ReplyLimits& limits() const { return limits_; }
    size_t addresses() const { return windows_.size(); }

private:
    struct Window {
        uint64_t started = 0;
        uint64_t used = 0;
    };
    bool ended(const Window& w, uint64_t now_ms) const { return now_ms - w.started >= limits_.window_ms; }

    ReplyLimits limits_;
    std::unordered_map<std::string, Window> windows_;
};

}  // namespace kx::peer
