// The server link on the wire, seen from the game server: frames in both
// directions, the check value, the link key and the secure envelope. Every
// constant comes from kestrix/shared_values.h, which the client module reads
// too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kx::peer {

using Bytes = std::vector<uint8_t>;
using LinkNumbers = std::array<uint32_t, 4>;

// Running sum over the plain message bytes that an enciphered frame carries.
uint32_t check_value(const uint8_t* bytes, size_t length);
inline uint32_t check_value(const Bytes& message) { return check_value(message.data(), message.size()); }

// The 30-character link key that both ends derive from the four link
// numbers of the version message.
std::string derive_link_key(const LinkNumbers& numbers);

// XORs bytes with the key, byte i with key[i mod key length]; an empty key
// leaves them as they are. The same call enciphers and deciphers.
void apply_link_key(uint8_t* bytes, size_t length, const std::string& key);

// The builders of frames and of messages for the client refuse a message
// longer than the client takes (shared::kMaxMessageLength) by throwing
// std::length_error: the client would drop it without a word.

// A plain frame to the client: "KX_P", the client's session id
// (little-endian), the message.
Bytes plain_frame(uint32_t session_id, const Bytes& message);

// An enciphered frame to the client: "KX_E", check value (big-endian),
// length (big-endian), the message XORed with the key.
Bytes enciphered_frame(const std::string& key, const Bytes& message);

enum class FrameStatus {
    ok,
    too_short,        // shorter than its header
    unknown_kind,     // fourth byte neither 'P' nor 'E'
    length_mismatch,  // 'E' whose length field disagrees with the bytes
    bad_check_value,  // 'E' that does not decipher to its check value
};

struct ClientFrame {
    FrameStatus status = FrameStatus::too_short;
    char kind = 0;            // 'P' or 'E'
    uint32_t session_id = 0;  // 'P' only
    Bytes message;            // deciphered for 'E'
};

// Takes apart a frame that the client sent; 'E' frames are deciphered with
// key and their check value verified.
ClientFrame open_client_frame(const uint8_t* bytes, size_t length, const std::string& key);
inline ClientFrame open_client_frame(const Bytes& frame, const std::string& key) {
    return open_client_frame(frame.data(), frame.size(), key);
}

// base^exponent mod modulus, as the client computes b from a.
uint32_t envelope_power(uint32_t base, uint32_t exponent, uint32_t modulus);

enum class EnvelopeStatus {
    not_enveloped,  // the message does not start with the envelope kind
    ok,
    malformed,      // too short
    bad_value,      // no a that matches b and both copies of a
};

struct Envelope {
    EnvelopeStatus status = EnvelopeStatus::not_enveloped;
    uint32_t a = 0;
    uint32_t b = 0;
    Bytes message;     // the client's message byte for byte
    std::string text;  // the same without a final NUL
};

// Unwraps a secure envelope with the shared modulus and exponent: a is b to
// the private exponent (the modulus is prime, so there is no other), and its
// key stream must reveal a in both copies; then strips the key stream from
// the text. One power and one key stream, forged envelope or not.
Envelope unwrap_envelope(const Bytes& message);

}  // namespace kx::peer
