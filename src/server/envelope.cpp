#include "server/envelope.h"

#include <cstring>

#include "kestrix/shared_values.h"
#include "util/byte_reader.h"

namespace kx {

uint32_t envelope_power(uint32_t base, uint32_t exponent, uint32_t modulus) {
    if (modulus == 0) return 0;
    uint32_t result = 1 % modulus;
    base %= modulus;
    while (exponent != 0) {
        if (exponent & 1u) result = (result * base) % modulus;
        base = (base * base) % modulus;
        exponent >>= 1;
    }
    return result;
}

int wrap_in_envelope(Module& m, const uint8_t* message, int length, uint8_t* out) {
    LinkState& link = m.link;
    // A modulus below 3 leaves no value of a to draw.
    if (link.envelope_count <= 0 || message == nullptr || length <= 0 || link.envelope_modulus < 3) return 0;
    // The message travels whole, binary bytes and all: a text brings its NUL
    // along as its last byte.
    const size_t carried = static_cast<size_t>(length);
    if (carried > size_t(shared::kEnvelopeMaxText) + 1) return 0;
    link.envelope_count -= 1;

    uint32_t a;
    do {
        a = m.random.next32() % link.envelope_modulus;
    } while (a < 2);
    const uint32_t b = envelope_power(a, link.envelope_exponent, link.envelope_modulus);

    ByteWriter w(out, shared::kMaxMessageLength);
    w.write_u8(shared::kEnvelopeKind);
    w.write_u32_le(b);
    w.write_u32_le(a);
    w.write_u32_le(a);
    w.write_bytes(message, carried);
    if (!w.ok()) return 0;

    m.mt.seed(a);
    for (size_t i = 5; i < w.length; ++i) out[i] ^= static_cast<uint8_t>(m.mt.next() >> 7);
    return static_cast<int>(w.length);
}

}  // namespace kx
