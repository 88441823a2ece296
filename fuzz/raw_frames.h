// Frames built by hand for fuzz targets: the peer's builders refuse messages
// longer than the client takes, and hostile input is not bound by that.
#pragma once

#include <cstdint>
#include <string>

#include "kxpeer/wire.h"

namespace kx::fuzz {

inline peer::Bytes raw_plain_frame(uint32_t session_id, const peer::Bytes& body) {
    peer::Bytes out{'K', 'X', '_', 'P'};
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(session_id >> (8 * i)));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The length field holds 16 bits: longer bodies are cut there.
inline peer::Bytes raw_enciphered_frame(const std::string& key, peer::Bytes body) {
    if (body.size() > 0xFFFF) body.resize(0xFFFF);
    peer::Bytes out{'K', 'X', '_', 'E'};
    const uint32_t check = peer::check_value(body);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(check >> shift));
    out.push_back(static_cast<uint8_t>(body.size() >> 8));
    out.push_back(static_cast<uint8_t>(body.size()));
    peer::apply_link_key(body.data(), body.size(), key);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace kx::fuzz
