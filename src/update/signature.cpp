#include "update/signature.h"

#include <cstring>
#include <vector>

#include "host/module.h"
#include "util/text.h"
#include "host/step_timer.h"

#if KX_HAVE_SODIUM
#include <sodium.h>
#endif

#ifndef KX_UPDATE_PUBLIC_KEY
#define KX_UPDATE_PUBLIC_KEY ""
#endif

namespace kx {

namespace {

bool bytes_from_hex(const char* text, uint8_t* out, size_t n) {
    return text != nullptr && std::strlen(text) == 2 * n && decode_hex_bytes(text, out, n);
}

}  // namespace

const char* built_in_update_key() { return KX_UPDATE_PUBLIC_KEY; }

bool update_key_from_hex(const char* text, uint8_t key[shared::kUpdateKeyBytes]) {
    uint8_t read[shared::kUpdateKeyBytes];
    if (!bytes_from_hex(text, read, sizeof read)) return false;
    std::memcpy(key, read, sizeof read);
    return true;
}

bool trusted_update_key(const Module& m, uint8_t key[shared::kUpdateKeyBytes]) {
    if (m.settings.update_key[0] != '\0') return update_key_from_hex(m.settings.update_key, key);
    return update_key_from_hex(built_in_update_key(), key);
}

bool verify_library_signature(const SignatureCheck& check, const uint8_t signature[shared::kSignatureBytes],
                              const uint8_t* library, size_t length) {
    KX_STEP("signature check");
#if KX_HAVE_SODIUM
    if (sodium_init() < 0 || (library == nullptr && length > 0)) return false;
    const size_t context = std::strlen(shared::kSignatureContext);
    std::vector<uint8_t> message;
    message.reserve(context + 6 + length);
    message.insert(message.end(), shared::kSignatureContext, shared::kSignatureContext + context);
    message.push_back(static_cast<uint8_t>(check.module_letter));
    message.push_back(static_cast<uint8_t>(check.platform_letter));
    for (int shift = 24; shift >= 0; shift -= 8) message.push_back(static_cast<uint8_t>(check.version >> shift));
    if (length > 0) message.insert(message.end(), library, library + length);
    static_assert(crypto_sign_BYTES == shared::kSignatureBytes && crypto_sign_PUBLICKEYBYTES == shared::kUpdateKeyBytes);
    return crypto_sign_verify_detached(signature, message.data(), message.size(), check.public_key) == 0;
#else
    // A build without libsodium cannot check a signature, so it accepts none.
    (void)check;
    (void)signature;
    (void)library;
    (void)length;
    return false;
#endif
}

void signature_to_hex(const uint8_t signature[shared::kSignatureBytes], char* text) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < shared::kSignatureBytes; ++i) {
        text[2 * i] = kDigits[signature[i] >> 4];
        text[2 * i + 1] = kDigits[signature[i] & 15];
    }
    text[2 * shared::kSignatureBytes] = '\0';
}

bool signature_from_hex(const char* text, uint8_t signature[shared::kSignatureBytes]) {
    uint8_t read[shared::kSignatureBytes];
    if (!bytes_from_hex(text, read, sizeof read)) return false;
    std::memcpy(signature, read, sizeof read);
    return true;
}

}  // namespace kx
