// What one client may make the server do: counts over fixed windows of
// time, and the log lines about it with a summary of those left out.
#pragma once

#include <cstdint>
#include <string>

namespace kx::server {

// A count per window (a minute, or one frame when the window is 0 and the
// caller resets it). take() is false, taking nothing, once the count is used.
class WindowBudget {
public:
    WindowBudget() = default;
    WindowBudget(uint64_t limit, uint64_t window_ms) : limit_(limit), window_ms_(window_ms) {}

    bool take(uint64_t now_ms, uint64_t amount = 1) {
        roll(now_ms);
        if (used_ + amount > limit_) {
            ++refused_;
            return false;
        }
        used_ += amount;
        return true;
    }
    // Refusals in this window: a caller says so once, at the first.
    uint64_t refused() const { return refused_; }
    bool left(uint64_t now_ms, uint64_t amount = 1) {
        roll(now_ms);
        return used_ + amount <= limit_;
    }
    void reset() {
        used_ = 0;
        refused_ = 0;
    }
    uint64_t used() const { return used_; }

private:
    void roll(uint64_t now_ms) {
        if (window_ms_ != 0 && (!started_ || now_ms - start_ >= window_ms_)) {
            started_ = true;
            start_ = now_ms;
            used_ = 0;
            refused_ = 0;
        }
    }

    uint64_t limit_ = 0;
    uint64_t refused_ = 0;
    uint64_t window_ms_ = 0;
    uint64_t used_ = 0;
    uint64_t start_ = 0;
    bool started_ = false;
};

// Log lines about one client: at most limit a minute. The first line of a
// new window says how many of the last one were left out.
class LogLimiter {
public:
    LogLimiter() = default;
    explicit LogLimiter(uint64_t per_minute) : per_minute_(per_minute) {}

    // True when the line may be written; summary is then set when lines
    // were left out before it ("" otherwise).
    bool admit(uint64_t now_ms, std::string& summary) {
        summary.clear();
        if (!started_ || now_ms - start_ >= kWindowMs) {
            if (pending_ > 0) summary = std::to_string(pending_) + " lines suppressed";
            pending_ = 0;
            started_ = true;
            start_ = now_ms;
            used_ = 0;
        }
        if (used_ >= per_minute_) {
            ++pending_;
            ++suppressed_;
            return false;
        }
        ++used_;
        return true;
    }
    uint64_t suppressed() const { return suppressed_; }
    uint64_t pending() const { return pending_; }

private:
    static constexpr uint64_t kWindowMs = 60000;
    uint64_t per_minute_ = 60;
    uint64_t used_ = 0;
    uint64_t start_ = 0;
    uint64_t pending_ = 0;     // left out in this window
    uint64_t suppressed_ = 0;  // left out in all
    bool started_ = false;
};

}  // namespace kx::server
