#include "kxpeer/wire.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "kestrix/shared_values.h"
#include "kxpeer/mt19937.h"
#include "util/byte_reader.h"
#include "util/digest.h"

namespace kx::peer {

namespace {

void put_le32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_be32(Bytes& out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

constexpr bool is_prime(uint32_t n) {
    if (n < 2) return false;
    for (uint32_t f = 2; f * f <= n; ++f) {
        if (n % f == 0) return false;
    }
    return true;
}

// d with e * d = 1 mod (p - 1) for a prime p, or 0 when there is none.
constexpr uint32_t private_exponent(uint32_t e, uint32_t p) {
    if (!is_prime(p)) return 0;
    int64_t t = 0, new_t = 1;
    int64_t r = p - 1, new_r = e % (p - 1);
    while (new_r != 0) {
        const int64_t q = r / new_r;
        const int64_t next_t = t - q * new_t;
        t = new_t;
        new_t = next_t;
        const int64_t next_r = r - q * new_r;
        r = new_r;
        new_r = next_r;
    }
    if (r != 1) return 0;
    if (t < 0) t += p - 1;
    return static_cast<uint32_t>(t);
}

// With a prime modulus and an exponent prime to modulus - 1, a -> a^e is a
// one-to-one map and b^d undoes it: each b has exactly one a, so an envelope
// is opened with one power, and a forged one costs no more than a real one.
constexpr uint32_t kEnvelopePrivateExponent = private_exponent(shared::kEnvelopeExponent, shared::kEnvelopeModulus);
static_assert(kEnvelopePrivateExponent != 0, "the envelope needs a prime modulus and an exponent prime to modulus - 1");

void refuse_oversized(const Bytes& message) {
    if (message.size() > size_t(shared::kMaxMessageLength)) {
        throw std::length_error("kxpeer: message of " + std::to_string(message.size()) + " bytes; the client takes at most " +
                                std::to_string(shared::kMaxMessageLength));
    }
}

}  // namespace

uint32_t check_value(const uint8_t* bytes, size_t length) {
    uint32_t sum = shared::kCheckSeed;
    for (size_t i = 0; i < length; ++i) {
        int32_t signed_byte = bytes[i] < 128 ? int32_t(bytes[i]) : int32_t(bytes[i]) - 256;
        sum += uint32_t(signed_byte + shared::kCheckAddend) * shared::kCheckMultiplier + uint32_t(i);
    }
    return sum;
}

std::string derive_link_key(const LinkNumbers& numbers) {
    DigestState state;
    const std::string hex = digest_hex(
        digest_of(state, shared::kLinkKeyText, std::strlen(shared::kLinkKeyText), shared::kLinkKeySeed));
    std::string key(shared::kLinkKeyLength, '\0');
    for (int i = 0; i < shared::kLinkKeyLength; ++i) {
        unsigned v = (uint8_t(hex[size_t(i)]) * shared::kLinkMixChar + unsigned(i) * shared::kLinkMixIndex) & 0xFF;
        v ^= numbers[0] & 0xFF;
        v = (v + numbers[1]) & 0xFF;
        v ^= (numbers[2] + unsigned(i)) & 0xFF;
        v = (v + numbers[3]) & 0xFF;
        key[size_t(i)] = static_cast<char>(v == 0 ? shared::kLinkMixZero : v);
    }
    return key;
}

void apply_link_key(uint8_t* bytes, size_t length, const std::string& key) {
    if (key.empty()) return;
    for (size_t i = 0; i < length; ++i) bytes[i] ^= static_cast<uint8_t>(key[i % key.size()]);
}

Bytes plain_frame(uint32_t session_id, const Bytes& message) {
    refuse_oversized(message);
    Bytes out{'K', 'X', '_', 'P'};
    put_le32(out, session_id);
    out.insert(out.end(), message.begin(), message.end());
    return out;
}

Bytes enciphered_frame(const std::string& key, const Bytes& message) {
    refuse_oversized(message);
    Bytes body = message;
    Bytes out{'K', 'X', '_', 'E'};
    put_be32(out, check_value(body));
    out.push_back(static_cast<uint8_t>(body.size() >> 8));
    out.push_back(static_cast<uint8_t>(body.size()));
    apply_link_key(body.data(), body.size(), key);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

ClientFrame open_client_frame(const uint8_t* bytes, size_t length, const std::string& key) {
    ClientFrame frame;
    ByteReader r(bytes, length);
    r.skip(3);  // "KX_", not examined
    const uint8_t kind = r.read_u8();
    if (!r.ok()) return frame;
    frame.kind = static_cast<char>(kind);
    if (frame.kind == 'P') {
        const uint32_t session_id = r.read_u32_le();
        if (!r.ok()) return frame;
        frame.session_id = session_id;
        frame.message.assign(r.data, r.data + r.remaining);
        frame.status = FrameStatus::ok;
        return frame;
    }
    if (frame.kind != 'E') {
        frame.status = FrameStatus::unknown_kind;
        return frame;
    }
    const uint32_t expected = r.read_u32_be();
    const size_t n = r.read_u16_be();
    if (!r.ok()) return frame;
    if (n != r.remaining) {
        frame.status = FrameStatus::length_mismatch;
        return frame;
    }
    frame.message.assign(r.data, r.data + n);
    apply_link_key(frame.message.data(), n, key);
    frame.status = check_value(frame.message) == expected ? FrameStatus::ok : FrameStatus::bad_check_value;
    return frame;
}

uint32_t envelope_power(uint32_t base, uint32_t exponent, uint32_t modulus) {
    if (modulus == 0) return 0;
    uint64_t result = 1 % modulus;
    uint64_t square = base % modulus;
    for (; exponent != 0; exponent >>= 1) {
        if (exponent & 1u) result = result * square % modulus;
        square = square * square % modulus;
    }
    return static_cast<uint32_t>(result);
}

Envelope unwrap_envelope(const Bytes& message) {
    Envelope env;
    ByteReader r(message.data(), message.size());
    const uint8_t kind = r.read_u8();
    if (!r.ok() || kind != shared::kEnvelopeKind) return env;
    env.status = EnvelopeStatus::malformed;
    if (message.size() < size_t(shared::kEnvelopeHeaderLength) + 1) return env;
    env.b = r.read_u32_le();
    const uint32_t modulus = shared::kEnvelopeModulus;
    env.status = EnvelopeStatus::bad_value;
    if (env.b >= modulus) return env;
    const uint32_t a = envelope_power(env.b, kEnvelopePrivateExponent, modulus);
    if (a < 2) return env;  // the client never draws 0 or 1
    // The key stream seeded with the right a reveals a in both copies.
    Bytes plain(r.data, r.data + r.remaining);
    Mt19937 stream(a);
    for (uint8_t& byte : plain) byte ^= static_cast<uint8_t>(stream.next() >> 7);
    ByteReader copies(plain.data(), plain.size());
    if (copies.read_u32_le() != a || copies.read_u32_le() != a) return env;
    // Text messages end in a NUL; binary ones (screenshot pieces) travel whole.
    env.a = a;
    env.message.assign(copies.data, copies.data + copies.remaining);
    env.text.assign(env.message.begin(), env.message.end() - (plain.back() == 0 ? 1 : 0));
    env.status = EnvelopeStatus::ok;
    return env;
}

}  // namespace kx::peer
