#include "protection/pattern_search.h"

#include <cstring>

namespace kx {

size_t find_pattern(const uint8_t* data, size_t length, size_t from, size_t limit, const Signature& s) {
    const size_t n = size_t(s.length);
    if (data == nullptr || n == 0 || length < n) return kNoMatch;
    if (limit > length - n + 1) limit = length - n + 1;
    // A byte compared whole lets memchr skip ahead; parsing made sure the
    // pattern has some.
    size_t anchor = 0;
    while (anchor < n && s.mask[anchor] != 0xFF) ++anchor;
    if (anchor == n) {
        for (size_t at = from; at < limit; ++at) {
            size_t i = 0;
            while (i < n && (data[at + i] & s.mask[i]) == s.pattern[i]) ++i;
            if (i == n) return at;
        }
        return kNoMatch;
    }
    for (size_t at = from; at < limit;) {
        const uint8_t* hit = static_cast<const uint8_t*>(std::memchr(data + at + anchor, s.pattern[anchor], limit - at));
        if (hit == nullptr) return kNoMatch;
        at = size_t(hit - data) - anchor;
        size_t i = 0;
        while (i < n && (data[at + i] & s.mask[i]) == s.pattern[i]) ++i;
        if (i == n) return at;
        ++at;
    }
    return kNoMatch;
}

}  // namespace kx
