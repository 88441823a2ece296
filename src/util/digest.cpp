// MD5 after RFC 1321. The block function is the RFC's four rounds of sixteen
// steps, written as one loop over the step tables; bytes are assembled by
// hand so the result does not depend on the machine's byte order.
#include "util/digest.h"

#include <cstring>

#include "kestrix/shared_values.h"

namespace kx {
namespace {

constexpr uint32_t kInitialChain[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};

// T[i] = floor(2^32 * |sin(i + 1)|).
constexpr uint32_t kSine[64] = {
    0xD76AA478u, 0xE8C7B756u, 0x242070DBu, 0xC1BDCEEEu, 0xF57C0FAFu, 0x4787C62Au, 0xA8304613u, 0xFD469501u,
    0x698098D8u, 0x8B44F7AFu, 0xFFFF5BB1u, 0x895CD7BEu, 0x6B901122u, 0xFD987193u, 0xA679438Eu, 0x49B40821u,
    0xF61E2562u, 0xC040B340u, 0x265E5A51u, 0xE9B6C7AAu, 0xD62F105Du, 0x02441453u, 0xD8A1E681u, 0xE7D3FBC8u,
    0x21E1CDE6u, 0xC33707D6u, 0xF4D50D87u, 0x455A14EDu, 0xA9E3E905u, 0xFCEFA3F8u, 0x676F02D9u, 0x8D2A4C8Au,
    0xFFFA3942u, 0x8771F681u, 0x6D9D6122u, 0xFDE5380Cu, 0xA4BEEA44u, 0x4BDECFA9u, 0xF6BB4B60u, 0xBEBFBC70u,
    0x289B7EC6u, 0xEAA127FAu, 0xD4EF3085u, 0x04881D05u, 0xD9D4D039u, 0xE6DB99E5u, 0x1FA27CF8u, 0xC4AC5665u,
    0xF4292244u, 0x432AFF97u, 0xAB9423A7u, 0xFC93A039u, 0x655B59C3u, 0x8F0CCC92u, 0xFFEFF47Du, 0x85845DD1u,
    0x6FA87E4Fu, 0xFE2CE6E0u, 0xA3014314u, 0x4E0811A1u, 0xF7537E82u, 0xBD3AF235u, 0x2AD7D2BBu, 0xEB86D391u,
};

// Left rotations of each round's four steps.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

constexpr uint32_t rotate_left(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

uint32_t load_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void store_le32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

void transform(uint32_t chain[4], const uint8_t block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = load_le32(block + 4 * i);

    uint32_t a = chain[0], b = chain[1], c = chain[2], d = chain[3];
    for (int i = 0; i < 64; ++i) {
        const int round = i / 16;
        uint32_t f;
        int k;
        switch (round) {
            case 0: f = (b & c) | (~b & d); k = i; break;               // F
            case 1: f = (b & d) | (c & ~d); k = (5 * i + 1) % 16; break;  // G
            case 2: f = b ^ c ^ d; k = (3 * i + 5) % 16; break;          // H
            default: f = c ^ (b | ~d); k = (7 * i) % 16; break;          // I
        }
        const uint32_t rotated = rotate_left(a + f + x[k] + kSine[i], kShift[round][i % 4]);
        a = d;
        d = c;
        c = b;
        b = b + rotated;
    }
    chain[0] += a;
    chain[1] += b;
    chain[2] += c;
    chain[3] += d;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

void digest_begin(DigestState& state, uint32_t seed) {
    std::memset(&state, 0, sizeof state);
    state.padding[0] = 0x80;
    for (int i = 0; i < 4; ++i) state.chain[i] = kInitialChain[i] + seed * shared::kDigestSeedMultipliers[i];
}

void digest_add(DigestState& state, const void* data, size_t length) {
    if (length == 0) return;  // data may then be null
    const uint8_t* input = static_cast<const uint8_t*>(data);
    size_t used = (state.bit_count[0] >> 3) & 63;

    // The bit count is 64 bits kept as two words; the low word carries into the high one.
    const uint64_t bits = uint64_t(length) << 3;
    const uint32_t low = state.bit_count[0] + uint32_t(bits);
    state.bit_count[1] += uint32_t(bits >> 32) + (low < state.bit_count[0] ? 1u : 0u);
    state.bit_count[0] = low;

    if (used > 0) {
        const size_t room = 64 - used;
        if (length < room) {
            std::memcpy(state.block + used, input, length);
            return;
        }
        std::memcpy(state.block + used, input, room);
        transform(state.chain, state.block);
        input += room;
        length -= room;
    }
    for (; length >= 64; input += 64, length -= 64) transform(state.chain, input);
    if (length > 0) std::memcpy(state.block, input, length);
}

void digest_end(DigestState& state) {
    uint8_t length_field[8];
    store_le32(length_field, state.bit_count[0]);
    store_le32(length_field + 4, state.bit_count[1]);

    // Pad to 56 bytes modulo 64, leaving room for the length field.
    const size_t used = (state.bit_count[0] >> 3) & 63;
    digest_add(state, state.padding, used < 56 ? 56 - used : 120 - used);
    digest_add(state, length_field, sizeof length_field);

    for (int i = 0; i < 4; ++i) store_le32(state.digest + 4 * i, state.chain[i]);
}

DigestState& digest_of(DigestState& state, const void* data, size_t length, uint32_t seed) {
    digest_begin(state, seed);
    digest_add(state, data, length);
    digest_end(state);
    return state;
}

const char* digest_hex(DigestState& state) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < kDigestBytes; ++i) {
        state.hex[2 * i] = kDigits[state.digest[i] >> 4];
        state.hex[2 * i + 1] = kDigits[state.digest[i] & 15];
    }
    state.hex[kDigestHexLength] = '\0';
    return state.hex;
}

int digest_from_hex(uint8_t digest[kDigestBytes], const char* text) {
    if (text == nullptr || strnlen(text, kDigestHexLength + 1) != kDigestHexLength) return 0;
    for (int i = 0; i < kDigestBytes; ++i) {
        int value = 0;
        for (int j = 0; j < 2; ++j) {
            const int digit = hex_value(text[2 * i + j]);
            if (digit < 0) break;
            value = value * 16 + digit;
        }
        digest[i] = uint8_t(value);
    }
    return 1;
}

}  // namespace kx
