#include "server/link_key.h"

#include <cstring>
#include <new>

#include "kestrix/shared_values.h"
#include "util/digest.h"

namespace kx {

namespace {

constexpr int kOffsetSpan = 900;
constexpr int kOffsetBase = 33;

bool ensure_key_buffer(Module& m) {
    LinkState& link = m.link;
    if (link.key_buffer) return true;
    link.key_buffer.reset(new (std::nothrow) uint8_t[kLinkKeyBufferSize]);
    if (!link.key_buffer) return false;
    // Random filler, so that the key does not stand out in memory.
    for (int i = 0; i < kLinkKeyBufferSize; ++i) link.key_buffer[i] = static_cast<uint8_t>(m.random.next());
    link.key_offset = m.random.next() % kOffsetSpan + kOffsetBase;
    return true;
}

}  // namespace

void derive_link_key(char* out, const uint32_t numbers[4]) {
    DigestState state;
    const char* hex = digest_hex(digest_of(state, shared::kLinkKeyText, std::strlen(shared::kLinkKeyText),
                                           shared::kLinkKeySeed));
    const uint8_t n0 = static_cast<uint8_t>(numbers[0]);
    const uint8_t n1 = static_cast<uint8_t>(numbers[1]);
    const uint8_t n2 = static_cast<uint8_t>(numbers[2]);
    const uint8_t n3 = static_cast<uint8_t>(numbers[3]);
    for (int i = 0; i < shared::kLinkKeyLength; ++i) {
        uint8_t v = static_cast<uint8_t>(static_cast<uint8_t>(hex[i]) * shared::kLinkMixChar +
                                         static_cast<uint8_t>(i) * shared::kLinkMixIndex);
        v ^= n0;
        v = static_cast<uint8_t>(v + n1);
        v ^= static_cast<uint8_t>(n2 + i);
        v = static_cast<uint8_t>(v + n3);
        out[i] = static_cast<char>(v == 0 ? shared::kLinkMixZero : v);
    }
    out[shared::kLinkKeyLength] = '\0';
}

void make_link_key(Module& m, HostInterface* host) {
    if (host == nullptr || !ensure_key_buffer(m)) return;
    derive_link_key(reinterpret_cast<char*>(m.link.key_buffer.get() + m.link.key_offset), host->link_numbers);
}

const char* make_link_key_from(Module& m, const uint32_t numbers[4]) {
    derive_link_key(m.link.key_query, numbers);
    return m.link.key_query;
}

void cut_link_key(LinkState& link) {
    if (link.key_buffer) link.key_buffer[link.key_offset] = 0;
}

KeyText link_key(const LinkState& link) {
    if (!link.key_buffer) return {nullptr, 0};
    const uint8_t* text = link.key_buffer.get() + link.key_offset;
    size_t length = strnlen(reinterpret_cast<const char*>(text), size_t(kLinkKeyBufferSize - link.key_offset));
    return {length > 0 ? text : nullptr, static_cast<int>(length)};
}

}  // namespace kx
