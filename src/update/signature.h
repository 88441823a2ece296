// Ed25519 signatures of downloaded libraries and the trusted update key.
// A library that came from a package runs only when the key in force has
// signed it, for its module letter, platform and version.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kestrix/shared_values.h"

namespace kx {

struct Module;

// What a signature is checked against: the key and what the library must be.
struct SignatureCheck {
    uint8_t public_key[shared::kUpdateKeyBytes] = {};
    char module_letter = 0;    // shared::kAgentLetter or kClientLetter
    char platform_letter = 0;  // lower case
    uint32_t version = 0;
};

// The key built in at compile time (the KX_UPDATE_PUBLIC_KEY option), as
// 64 hex digits; empty when the build has none.
const char* built_in_update_key();

// Reads exactly 64 hex digits (either case) into key; false for anything else.
bool update_key_from_hex(const char* text, uint8_t key[shared::kUpdateKeyBytes]);

// The key in force: the kx_UpdateKey setting when set, else the built-in
// key. False when there is neither (then nothing downloaded is installed).
bool trusted_update_key(const Module& m, uint8_t key[shared::kUpdateKeyBytes]);

// True when signature is the key's Ed25519 signature of the library for the
// module letter, platform and version of check.
bool verify_library_signature(const SignatureCheck& check, const uint8_t signature[shared::kSignatureBytes],
                              const uint8_t* library, size_t length);

// 128 upper-case hex digits of a signature (text holds 129 bytes), and back.
void signature_to_hex(const uint8_t signature[shared::kSignatureBytes], char* text);
bool signature_from_hex(const char* text, uint8_t signature[shared::kSignatureBytes]);

}  // namespace kx
