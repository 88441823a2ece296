#include "server/protection_inbox.h"

#include "server/handlers.h"
#include "util/byte_reader.h"

namespace kx {

void store_protection_challenge(Module& m, int length, const uint8_t* data) {
    ByteReader r(data, length > 0 ? size_t(length) : 0);
    const uint32_t value = r.read_u32_le();
    if (!r.ok()) return;
    ProtectionInbox& p = m.protection;
    p.challenge_value = value;
    size_t n = r.remaining < size_t(kChallengeTextLength) ? r.remaining : size_t(kChallengeTextLength);
    r.read_bytes(p.challenge_text, n);
    p.challenge_text[n] = '\0';
}

}  // namespace kx
