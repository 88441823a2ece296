// MD5 (RFC 1321) and its seeded form, and the 32-digit hexadecimal text of a
// digest. Every digest in the module, on the wire or in a file, comes from here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx {

inline constexpr int kDigestBytes = 16;
inline constexpr int kDigestHexLength = 32;  // digits, without the NUL

// One digest computation. Plain data: a fresh state needs digest_begin first.
struct DigestState {
    char hex[kDigestHexLength + 1];  // last result of digest_hex
    uint8_t padding[64];             // 0x80 then zeros, set by digest_begin
    uint32_t bit_count[2];           // message bits so far, low word first
    uint32_t chain[4];               // A, B, C, D
    uint8_t block[64];               // the partial input block
    uint8_t digest[kDigestBytes];    // A to D, each little-endian
};

// Clears the state. Seed 0 starts plain MD5; any other seed adds
// seed * kDigestSeedMultipliers[i] to chaining word i (mod 2^32).
void digest_begin(DigestState& state, uint32_t seed);

// Digests length more bytes; may be called any number of times.
void digest_add(DigestState& state, const void* data, size_t length);

// Pads as MD5 does and stores the final 16 bytes in state.digest.
void digest_end(DigestState& state);

// begin, add and end in one call; returns state for chaining into digest_hex.
DigestState& digest_of(DigestState& state, const void* data, size_t length, uint32_t seed);

// The digest as 32 upper-case digits, kept in state.hex: valid until the
// state is used again.
const char* digest_hex(DigestState& state);

// Reads 32 hexadecimal digits (either case) into digest and returns 1; any
// other length returns 0 and leaves digest untouched. A non-digit ends its
// pair early: the byte keeps the digits before it ("A?" is 0x0A, "?A" is 0).
int digest_from_hex(uint8_t digest[kDigestBytes], const char* text);

// HMAC-MD5 (RFC 2104) of data under key: a digest that nobody without the
// key can compute or invert, however few values data may take.
void keyed_digest(const void* key, size_t key_length, const void* data, size_t length, uint8_t out[kDigestBytes]);

}  // namespace kx
