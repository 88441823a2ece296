#include "server/inbound.h"

#include <cstring>

#include "kestrix/shared_values.h"
#include "master/directory.h"
#include "master/master_link.h"
#include "server/framing.h"
#include "server/link_key.h"
#include "server/message_dispatch.h"
#include "util/byte_reader.h"
#include "util/text.h"
#include "util/ticks.h"
#include "host/step_timer.h"

namespace kx {

namespace {

constexpr uint32_t kHalfMinuteLead = 31000;

// Room for the message and the NUL that handlers rely on.
struct MessageBuffer {
    uint8_t bytes[kMaxInboundMessage + 1];
};

int route_enciphered(Module& m, HostInterface* host, ByteReader& r) {
    LinkState& link = m.link;
    link.link_count += 1;
    if (!link.key_buffer) {
        make_link_key(m, host);
        if (!link.key_buffer) return 0;
    }
    const uint32_t expected = r.read_u32_be();
    const uint16_t n = r.read_u16_be();
    if (!r.ok() || r.remaining != n || n > kMaxInboundMessage) return 0;

    MessageBuffer message;
    r.read_bytes(message.bytes, n);
    message.bytes[n] = 0;
    const KeyText key = link_key(link);
    if (key.length > 0) {
        for (int i = 0; i < n; ++i) message.bytes[i] ^= key.bytes[i % key.length];
    }
    if (check_value(message.bytes, n) != expected) return 0;

    if (!link.enciphered_seen) {
        link.enciphered_seen = true;
        const uint32_t now = m.platform.tick();
        if (elapsed_ticks(now, m.half_minute_tick) < static_cast<int32_t>(kHalfMinuteLead)) {
            m.half_minute_tick = now - kHalfMinuteLead;
        }
    }
    return dispatch_server_message(m, host, n, message.bytes);
}

// Tells a server that does not know this session who is speaking.
void send_identifier(Module& m, HostInterface* host) {
    uint8_t answer[1 + 4 + KX_PLAYER_ID_SIZE];
    ByteWriter w(answer, sizeof answer);
    w.write_u8(shared::kIdentifierAnswerKind);
    w.write_u32_le(m.session_id);
    const char* id = host != nullptr ? host->player_id_text : "";
    const size_t id_length = strnlen(id, KX_PLAYER_ID_SIZE - 1);
    w.write_bytes(id, id_length);
    w.write_u8(0);
    send_message(m, host, answer, static_cast<int>(w.length));
}

int route_plain(Module& m, HostInterface* host, ByteReader& r) {
    m.link.link_count += 1;
    const uint32_t session = r.read_u32_le();
    if (session != m.session_id) {
        send_identifier(m, host);
        return 0;
    }
    if (r.remaining > size_t(kMaxInboundMessage)) return 0;
    MessageBuffer message;
    const size_t n = r.remaining;
    r.read_bytes(message.bytes, n);
    message.bytes[n] = 0;
    return dispatch_server_message(m, host, static_cast<int>(n), message.bytes);
}

}  // namespace

int route_inbound(Module& m, HostInterface* host, int length, const uint8_t* data) {
    KX_STEP("inbound packet");
    if (!m.enabled) return 0;
    InboundPacketScope scope(m.link);
    if (data == nullptr || length < 0) length = 0;
    LinkState& link = m.link;
    if (link.first_traffic_time == 0) link.first_traffic_time = m.platform.tick();
    link.bytes_in += static_cast<uint32_t>(length);

    ByteReader r(data, size_t(length));
    r.skip(3);  // "KX_", not examined
    const uint8_t kind = r.read_u8();
    if (!r.ok()) return 1;  // too short to name a kind
    switch (kind) {
        case shared::kDirectoryFrameKind:
            receive_directory_data(m, length - 4, data + 4);
            return 1;
        case shared::kMasterFrameKind:
            receive_master_datagram(m, length - 4, data + 4);
            return 1;
        case 'E':
            if (length < shared::kEncipheredHeaderLength) return 1;
            return route_enciphered(m, host, r);
        case 'P':
            if (length < shared::kPlainHeaderLength) return 1;
            return route_plain(m, host, r);
        default:
            return 1;
    }
}

}  // namespace kx
