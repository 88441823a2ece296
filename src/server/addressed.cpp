// Addressed messages (kind 3): an inner message for one player, masked with
// the identifier the server assigned, answered with a status.
#include <cstring>

#include "kestrix/shared_values.h"
#include "server/handlers.h"
#include "server/inbound.h"
#include "server/message_dispatch.h"
#include "server/status.h"
#include "util/text.h"

namespace kx {

namespace {
constexpr int kStatusNoIdentifier = 40001;
constexpr int kStatusWrongIdentifier = 40002;
constexpr int kStatusDelivered = 40003;
}  // namespace

void handle_addressed_message(Module& m, HostInterface* host, int length, uint8_t* text) {
    m.link.link_count += 1;
    const HandshakeState& h = m.handshake;
    if (h.server_version < shared::kAddressedMinServerVersion || host == nullptr) return;
    if (m.link.addressed_depth >= kMaxAddressedDepth) return;
    const size_t id_length = std::strlen(h.assigned_id);
    if (id_length == 0) {
        answer_status(m, host, kStatusNoIdentifier);
        return;
    }
    // Unmasked in place: the inner message is dispatched from the same bytes,
    // so nesting costs no copies.
    const uint8_t factor = static_cast<uint8_t>(host->link_numbers[2]);
    for (int i = 0; i < length; ++i) {
        const uint8_t mask = static_cast<uint8_t>(factor * (i + shared::kAddressedMaskOffset) +
                                                  static_cast<uint8_t>(h.assigned_id[size_t(i) % id_length]));
        text[i] ^= mask;
    }
    char id[kAssignedIdLength + 1];
    copy_bounded(id, reinterpret_cast<const char*>(text), id_length <= size_t(length) ? id_length : size_t(length));
    if (size_t(length) < id_length || !equals_ignore_case(id, h.assigned_id)) {
        answer_status(m, host, kStatusWrongIdentifier);
        return;
    }
    m.link.addressed_depth += 1;
    dispatch_server_message(m, host, length - static_cast<int>(id_length), text + id_length);
    m.link.addressed_depth -= 1;
    answer_status(m, host, kStatusDelivered);
}

}  // namespace kx
