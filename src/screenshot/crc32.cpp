#include "screenshot/crc32.h"

#include <array>

namespace kx {

namespace {

// Eight tables of 256, built on first use: table 0 is the byte-at-a-time
// one, table k the CRC of a byte followed by k zero bytes, so that eight
// bytes go in one step ("slicing by eight").
using Tables = std::array<std::array<uint32_t, 256>, 8>;

const Tables& crc_tables() {
    static const Tables tables = [] {
        Tables t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][n] = c;
        }
        for (uint32_t n = 0; n < 256; ++n) {
            for (size_t k = 1; k < 8; ++k) t[k][n] = t[0][t[k - 1][n] & 0xFFu] ^ (t[k - 1][n] >> 8);
        }
        return t;
    }();
    return tables;
}

}  // namespace

uint32_t crc32_of(const uint8_t* data, size_t length, uint32_t crc) {
    const Tables& t = crc_tables();
    uint32_t c = crc ^ 0xFFFFFFFFu;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        const uint32_t low = c ^ (uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16 |
                                  uint32_t(data[i + 3]) << 24);
        c = t[7][low & 0xFFu] ^ t[6][(low >> 8) & 0xFFu] ^ t[5][(low >> 16) & 0xFFu] ^ t[4][low >> 24] ^
            t[3][data[i + 4]] ^ t[2][data[i + 5]] ^ t[1][data[i + 6]] ^ t[0][data[i + 7]];
    }
    for (; i < length; ++i) c = t[0][(c ^ data[i]) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

}  // namespace kx
