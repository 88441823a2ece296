// MD5 after RFC 1321. The block function is the RFC's four rounds of sixteen
// steps written out, with the step constants T[i] = floor(2^32 * |sin(i + 1)|)
// in place: a loop over tables runs at half the speed. Bytes are assembled by
// hand so the result does not depend on the machine's byte order.
#include "util/digest.h"

#include <cstring>

#include "kestrix/shared_values.h"
#include "util/text.h"

namespace kx {
namespace {

constexpr uint32_t kInitialChain[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};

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

// The round functions, in forms equal to the RFC's that need fewer
// instructions on the chain's critical path. F: (b & c) | (~b & d) picks c or d
// by b. G: (b & d) | (c & ~d) has disjoint halves, so they are added one at a
// time and only the last addition waits on b. H and I are the RFC's.
#define KX_MD5_F(b, c, d) ((((c) ^ (d)) & (b)) ^ (d))
#define KX_MD5_H(b, c, d) ((b) ^ (c) ^ (d))
#define KX_MD5_I(b, c, d) ((c) ^ ((b) | ~(d)))

// One step: a = b + ((a + f(b, c, d) + x + t) <<< s). The word and the
// constant are added first; they do not depend on the previous step.
#define KX_MD5_STEP(f, a, b, c, d, x, t, s) \
    do {                                     \
        a += (x) + (t);                      \
        a += f(b, c, d);                     \
        a = rotate_left(a, s) + (b);         \
    } while (0)

#define KX_MD5_STEP_G(a, b, c, d, x, t, s) \
    do {                                    \
        a += (x) + (t);                     \
        a += ~(d) & (c);                    \
        a += (d) & (b);                     \
        a = rotate_left(a, s) + (b);        \
    } while (0)

// The RFC's four rounds of sixteen steps, written out, over count blocks.
void transform(uint32_t chain[4], const uint8_t* data, size_t count) {
    uint32_t a = chain[0], b = chain[1], c = chain[2], d = chain[3];
    for (; count > 0; --count, data += 64) {
        uint32_t x[16];
        for (int i = 0; i < 16; ++i) x[i] = load_le32(data + 4 * i);
        const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

        KX_MD5_STEP(KX_MD5_F, a, b, c, d, x[0], 0xD76AA478u, 7);
        KX_MD5_STEP(KX_MD5_F, d, a, b, c, x[1], 0xE8C7B756u, 12);
        KX_MD5_STEP(KX_MD5_F, c, d, a, b, x[2], 0x242070DBu, 17);
        KX_MD5_STEP(KX_MD5_F, b, c, d, a, x[3], 0xC1BDCEEEu, 22);
        KX_MD5_STEP(KX_MD5_F, a, b, c, d, x[4], 0xF57C0FAFu, 7);
        KX_MD5_STEP(KX_MD5_F, d, a, b, c, x[5], 0x4787C62Au, 12);
        KX_MD5_STEP(KX_MD5_F, c, d, a, b, x[6], 0xA8304613u, 17);
        KX_MD5_STEP(KX_MD5_F, b, c, d, a, x[7], 0xFD469501u, 22);
        KX_MD5_STEP(KX_MD5_F, a, b, c, d, x[8], 0x698098D8u, 7);
        KX_MD5_STEP(KX_MD5_F, d, a, b, c, x[9], 0x8B44F7AFu, 12);
        KX_MD5_STEP(KX_MD5_F, c, d, a, b, x[10], 0xFFFF5BB1u, 17);
        KX_MD5_STEP(KX_MD5_F, b, c, d, a, x[11], 0x895CD7BEu, 22);
        KX_MD5_STEP(KX_MD5_F, a, b, c, d, x[12], 0x6B901122u, 7);
        KX_MD5_STEP(KX_MD5_F, d, a, b, c, x[13], 0xFD987193u, 12);
        KX_MD5_STEP(KX_MD5_F, c, d, a, b, x[14], 0xA679438Eu, 17);
        KX_MD5_STEP(KX_MD5_F, b, c, d, a, x[15], 0x49B40821u, 22);

        KX_MD5_STEP_G(a, b, c, d, x[1], 0xF61E2562u, 5);
        KX_MD5_STEP_G(d, a, b, c, x[6], 0xC040B340u, 9);
        KX_MD5_STEP_G(c, d, a, b, x[11], 0x265E5A51u, 14);
        KX_MD5_STEP_G(b, c, d, a, x[0], 0xE9B6C7AAu, 20);
        KX_MD5_STEP_G(a, b, c, d, x[5], 0xD62F105Du, 5);
        KX_MD5_STEP_G(d, a, b, c, x[10], 0x02441453u, 9);
        KX_MD5_STEP_G(c, d, a, b, x[15], 0xD8A1E681u, 14);
        KX_MD5_STEP_G(b, c, d, a, x[4], 0xE7D3FBC8u, 20);
        KX_MD5_STEP_G(a, b, c, d, x[9], 0x21E1CDE6u, 5);
        KX_MD5_STEP_G(d, a, b, c, x[14], 0xC33707D6u, 9);
        KX_MD5_STEP_G(c, d, a, b, x[3], 0xF4D50D87u, 14);
        KX_MD5_STEP_G(b, c, d, a, x[8], 0x455A14EDu, 20);
        KX_MD5_STEP_G(a, b, c, d, x[13], 0xA9E3E905u, 5);
        KX_MD5_STEP_G(d, a, b, c, x[2], 0xFCEFA3F8u, 9);
        KX_MD5_STEP_G(c, d, a, b, x[7], 0x676F02D9u, 14);
        KX_MD5_STEP_G(b, c, d, a, x[12], 0x8D2A4C8Au, 20);

        KX_MD5_STEP(KX_MD5_H, a, b, c, d, x[5], 0xFFFA3942u, 4);
        KX_MD5_STEP(KX_MD5_H, d, a, b, c, x[8], 0x8771F681u, 11);
        KX_MD5_STEP(KX_MD5_H, c, d, a, b, x[11], 0x6D9D6122u, 16);
        KX_MD5_STEP(KX_MD5_H, b, c, d, a, x[14], 0xFDE5380Cu, 23);
        KX_MD5_STEP(KX_MD5_H, a, b, c, d, x[1], 0xA4BEEA44u, 4);
        KX_MD5_STEP(KX_MD5_H, d, a, b, c, x[4], 0x4BDECFA9u, 11);
        KX_MD5_STEP(KX_MD5_H, c, d, a, b, x[7], 0xF6BB4B60u, 16);
        KX_MD5_STEP(KX_MD5_H, b, c, d, a, x[10], 0xBEBFBC70u, 23);
        KX_MD5_STEP(KX_MD5_H, a, b, c, d, x[13], 0x289B7EC6u, 4);
        KX_MD5_STEP(KX_MD5_H, d, a, b, c, x[0], 0xEAA127FAu, 11);
        KX_MD5_STEP(KX_MD5_H, c, d, a, b, x[3], 0xD4EF3085u, 16);
        KX_MD5_STEP(KX_MD5_H, b, c, d, a, x[6], 0x04881D05u, 23);
        KX_MD5_STEP(KX_MD5_H, a, b, c, d, x[9], 0xD9D4D039u, 4);
        KX_MD5_STEP(KX_MD5_H, d, a, b, c, x[12], 0xE6DB99E5u, 11);
        KX_MD5_STEP(KX_MD5_H, c, d, a, b, x[15], 0x1FA27CF8u, 16);
        KX_MD5_STEP(KX_MD5_H, b, c, d, a, x[2], 0xC4AC5665u, 23);

        KX_MD5_STEP(KX_MD5_I, a, b, c, d, x[0], 0xF4292244u, 6);
        KX_MD5_STEP(KX_MD5_I, d, a, b, c, x[7], 0x432AFF97u, 10);
        KX_MD5_STEP(KX_MD5_I, c, d, a, b, x[14], 0xAB9423A7u, 15);
        KX_MD5_STEP(KX_MD5_I, b, c, d, a, x[5], 0xFC93A039u, 21);
        KX_MD5_STEP(KX_MD5_I, a, b, c, d, x[12], 0x655B59C3u, 6);
        KX_MD5_STEP(KX_MD5_I, d, a, b, c, x[3], 0x8F0CCC92u, 10);
        KX_MD5_STEP(KX_MD5_I, c, d, a, b, x[10], 0xFFEFF47Du, 15);
        KX_MD5_STEP(KX_MD5_I, b, c, d, a, x[1], 0x85845DD1u, 21);
        KX_MD5_STEP(KX_MD5_I, a, b, c, d, x[8], 0x6FA87E4Fu, 6);
        KX_MD5_STEP(KX_MD5_I, d, a, b, c, x[15], 0xFE2CE6E0u, 10);
        KX_MD5_STEP(KX_MD5_I, c, d, a, b, x[6], 0xA3014314u, 15);
        KX_MD5_STEP(KX_MD5_I, b, c, d, a, x[13], 0x4E0811A1u, 21);
        KX_MD5_STEP(KX_MD5_I, a, b, c, d, x[4], 0xF7537E82u, 6);
        KX_MD5_STEP(KX_MD5_I, d, a, b, c, x[11], 0xBD3AF235u, 10);
        KX_MD5_STEP(KX_MD5_I, c, d, a, b, x[2], 0x2AD7D2BBu, 15);
        KX_MD5_STEP(KX_MD5_I, b, c, d, a, x[9], 0xEB86D391u, 21);

        a += a0;
        b += b0;
        c += c0;
        d += d0;
    }
    chain[0] = a;
    chain[1] = b;
    chain[2] = c;
    chain[3] = d;
}

#undef KX_MD5_STEP_G
#undef KX_MD5_STEP
#undef KX_MD5_I
#undef KX_MD5_H
#undef KX_MD5_F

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
        transform(state.chain, state.block, 1);
        input += room;
        length -= room;
    }
    const size_t blocks = length / 64;
    transform(state.chain, input, blocks);
    input += blocks * 64;
    length -= blocks * 64;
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
            const int digit = hex_digit_value(text[2 * i + j]);
            if (digit < 0) break;
            value = value * 16 + digit;
        }
        digest[i] = uint8_t(value);
    }
    return 1;
}

void keyed_digest(const void* key, size_t key_length, const void* data, size_t length, uint8_t out[kDigestBytes]) {
    constexpr size_t kBlock = 64;
    uint8_t block[kBlock] = {};
    DigestState state;
    if (key_length > kBlock) {
        digest_of(state, key, key_length, 0);
        std::memcpy(block, state.digest, kDigestBytes);
    } else if (key_length > 0) {
        std::memcpy(block, key, key_length);
    }
    uint8_t pad[kBlock];
    for (size_t i = 0; i < kBlock; ++i) pad[i] = uint8_t(block[i] ^ 0x36);
    digest_begin(state, 0);
    digest_add(state, pad, kBlock);
    digest_add(state, data, length);
    digest_end(state);
    uint8_t inner[kDigestBytes];
    std::memcpy(inner, state.digest, kDigestBytes);
    for (size_t i = 0; i < kBlock; ++i) pad[i] = uint8_t(block[i] ^ 0x5c);
    digest_begin(state, 0);
    digest_add(state, pad, kBlock);
    digest_add(state, inner, kDigestBytes);
    digest_end(state);
    std::memcpy(out, state.digest, kDigestBytes);
}

}  // namespace kx
