// Values that the client module and the far ends (game server, master
// server) must agree on. The module and peer/ both read this header; tests
// of the protocol take their constants from here and never restate them.
#pragma once

#include <cstdint>

namespace kx::shared {

// Seeded digest: each MD5 chaining word starts at its usual value plus
// seed * its multiplier (mod 2^32).
inline constexpr uint32_t kDigestSeedMultipliers[4] = {0x9E3779B1u, 0x85EBCA77u, 0xC2B2AE3Du, 0x27D4EB2Fu};

}  // namespace kx::shared

namespace kx::shared {

// Secure envelope: b = a^exponent mod modulus, computed in 32-bit unsigned
// arithmetic, so the modulus stays below 2^16.
inline constexpr uint32_t kEnvelopeExponent = 17;
inline constexpr uint32_t kEnvelopeModulus = 65521;

}  // namespace kx::shared

namespace kx::shared {

// The half-minute hello to the master server: random tag, then 67.
inline constexpr const char* kMasterHelloFormat = "kxhello %s %d";

}  // namespace kx::shared
