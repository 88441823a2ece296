// The secure envelope: wraps an outbound text so that only a holder of the
// envelope's private exponent can read it.
#pragma once

#include <cstdint>

#include "host/module.h"

namespace kx {

// base^exponent mod modulus by square-and-multiply in 32-bit unsigned
// arithmetic, reducing after every product; modulus must stay below 2^16.
uint32_t envelope_power(uint32_t base, uint32_t exponent, uint32_t modulus);

// While envelope_count is positive and the message (all length bytes; a text
// counts with its NUL) is at most kEnvelopeMaxText + 1 bytes, takes one from
// the count and writes the wrapped message into out (room for
// kMaxMessageLength bytes). Returns the wrapped length, or 0 when the message
// travels as it is.
int wrap_in_envelope(Module& m, const uint8_t* message, int length, uint8_t* out);

}  // namespace kx
