#include "protection/pattern_search.h"

#include <cstring>

namespace kx {

namespace {

constexpr size_t kSkipBytesPerUnit = 16;  // memchr passes over about this many bytes in a compare's time

}  // namespace

size_t find_pattern(const uint8_t* data, size_t length, size_t& at, size_t limit, const Signature& s, int64_t& work) {
    const size_t n = size_t(s.length);
    if (data == nullptr || n == 0 || length < n) {
        at = limit;
        return kNoMatch;
    }
    // Past here the pattern would run off the data: the range is done there.
    const size_t asked = limit;
    if (limit > length - n + 1) limit = length - n + 1;
    // A byte compared whole lets memchr skip ahead; parsing made sure the
    // pattern has some.
    size_t anchor = 0;
    while (anchor < n && s.mask[anchor] != 0xFF) ++anchor;
    while (at < limit && work > 0) {
        if (anchor < n) {
            // At most as far as the work left pays for.
            const size_t left = limit - at;
            const size_t span =
                uint64_t(work) > left / kSkipBytesPerUnit ? left : size_t(work) * kSkipBytesPerUnit;
            const auto* hit = static_cast<const uint8_t*>(std::memchr(data + at + anchor, s.pattern[anchor], span));
            if (hit == nullptr) {
                work -= int64_t(span / kSkipBytesPerUnit) + 1;
                at += span;
                continue;
            }
            const size_t found = size_t(hit - data) - anchor;
            work -= int64_t((found - at) / kSkipBytesPerUnit) + 1;
            at = found;
        }
        size_t i = 0;
        while (i < n && (data[at + i] & s.mask[i]) == s.pattern[i]) ++i;
        work -= int64_t(i) + 1;
        at += 1;
        if (i == n) return at - 1;
    }
    if (at >= limit && at < asked) at = asked;
    return kNoMatch;
}

size_t find_pattern(const uint8_t* data, size_t length, size_t from, size_t limit, const Signature& s) {
    int64_t work = INT64_MAX;
    return find_pattern(data, length, from, limit, s, work);
}

}  // namespace kx
