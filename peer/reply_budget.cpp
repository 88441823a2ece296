#include "kxpeer/reply_budget.h"

#include <iterator>

namespace kx::peer {

bool ReplyBudget::take(const std::string& address, uint64_t bytes, uint64_t now_ms) {
    auto found = windows_.find(address);
    if (found == windows_.end()) {
        if (windows_.size() >= limits_.max_addresses) {
            for (auto it = windows_.begin(); it != windows_.end();) {
                it = ended(it->second, now_ms) ? windows_.erase(it) : std::next(it);
            }
            if (windows_.size() >= limits_.max_addresses) return false;
        }
        found = windows_.emplace(address, Window{now_ms, 0}).first;
    } else if (ended(found->second, now_ms)) {
        found->second = Window{now_ms, 0};
    }
    Window& w = found->second;
    if (bytes > limits_.bytes_per_window - w.used) return false;
    w.used += bytes;
    return true;
}

}  // namespace kx::peer
