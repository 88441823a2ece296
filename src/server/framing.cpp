#include "server/framing.h"

#include <cstring>

#include "host/sent_log.h"
#include "kestrix/shared_values.h"
#include "server/envelope.h"
#include "server/link_key.h"
#include "util/byte_reader.h"
#include "util/text.h"

namespace kx {

uint32_t check_value(const uint8_t* bytes, size_t length) {
    uint32_t sum = shared::kCheckSeed;
    for (size_t i = 0; i < length; ++i) {
        const int32_t value = static_cast<int8_t>(bytes[i]);
        sum += static_cast<uint32_t>(value + shared::kCheckAddend) * shared::kCheckMultiplier + static_cast<uint32_t>(i);
    }
    return sum;
}

namespace {

bool hand_over(Module& m, HostInterface* host, const uint8_t* message, int length) {
    if (host == nullptr || message == nullptr || length <= 0) return false;
    LinkState& link = m.link;
    if (link.link_count == 0) return false;

    char replacement[kStatusReplySize];
    if (m.exception_count > kExceptionLimit) {
        if (length < kShortestReplacedMessage) return false;
        // The reply takes the message's own room, never more.
        const size_t room = length < kStatusReplySize ? size_t(length) : sizeof replacement;
        format_bounded(replacement, room, shared::kStatusReplyFormat, shared::kStatusReplyKind, kExceptionStatus);
        message = reinterpret_cast<const uint8_t*>(replacement);
        length = static_cast<int>(std::strlen(replacement)) + 1;
    }
    if (length > shared::kMaxMessageLength) length = shared::kMaxMessageLength;

    uint8_t frame[kFrameBufferSize] = {};
    ByteWriter w(frame, sizeof frame);
    const KeyText key = link_key(link);
    if (key.length > 0 && message[0] != shared::kIdentifierAnswerKind) {
        w.write_bytes("KX_E", 4);
        w.write_u32_be(check_value(message, size_t(length)));
        w.write_u16_be(static_cast<uint16_t>(length));
        for (int i = 0; i < length; ++i) w.write_u8(message[i] ^ key.bytes[i % key.length]);
    } else {
        w.write_bytes("KX_P", 4);
        w.write_u32_le(m.session_id);
        w.write_bytes(message, size_t(length));
    }
    const int framed = static_cast<int>(w.length);

    const bool out_of_band = m.settings.force_oob != 0 && m.server_address[0] != '\0' && m.server_port != 0;
    if (out_of_band ? host->host_send_to == nullptr : host->host_send == nullptr) return false;
    count_outbound(link, m.platform.tick(), static_cast<uint32_t>(framed));
    if (out_of_band) {
        host->host_send_to(m.server_address, m.server_port, framed, frame);
    } else {
        host->host_send(framed, frame);
    }
    return true;
}

}  // namespace

bool transmit_message(Module& m, HostInterface* host, const uint8_t* message, int length, bool record) {
    const bool sent = hand_over(m, host, message, length);
    if (record && message != nullptr && length > 0) {
        record_server_message(m, message, length, sent ? SentState::sent : SentState::dropped);
    }
    return sent;
}

const uint8_t* apply_envelope(Module& m, const uint8_t* message, int& length, uint8_t* wrapped) {
    if (message[0] == shared::kIdentifierAnswerKind) return message;
    const int n = wrap_in_envelope(m, message, length, wrapped);
    if (n == 0) return message;
    length = n;
    return wrapped;
}

void send_message(Module& m, HostInterface* host, const void* message, int length) {
    if (message == nullptr || length <= 0 || !take_reply(m.link)) return;
    uint8_t wrapped[shared::kMaxMessageLength];
    const auto* plain = static_cast<const uint8_t*>(message);
    const int plain_length = length;
    const uint8_t* bytes = apply_envelope(m, plain, length, wrapped);
    const bool sent = hand_over(m, host, bytes, length);
    record_server_message(m, plain, plain_length, sent ? SentState::sent : SentState::dropped);
}

}  // namespace kx
