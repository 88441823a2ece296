// The link key: the text that enciphers frames in both directions once the
// version handshake has succeeded.
#pragma once

#include <cstdint>

#include "host/module.h"

namespace kx {

// Creates the key buffer if missing and writes the key for the host record's
// link numbers. Leaves the buffer absent when memory runs out.
void make_link_key(Module& m, HostInterface* host);

// The same derivation from four given numbers, for the host's key query.
// The live key is left as it is; the text stays valid until the next call.
const char* make_link_key_from(Module& m, const uint32_t numbers[4]);

// Writes the 30-character key for numbers into out (31 bytes).
void derive_link_key(char* out, const uint32_t numbers[4]);

// Cuts the key text to empty, so that packets go out plain until it is made
// again.
void cut_link_key(LinkState& link);

// The key text: null with length 0 when the key is absent or empty.
struct KeyText {
    const uint8_t* bytes;
    int length;
};
KeyText link_key(const LinkState& link);

}  // namespace kx
