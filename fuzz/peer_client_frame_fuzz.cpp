// The game server's readers of what a client sends: frames, the secure
// envelope, status replies, the acknowledgement and the identifier answer,
// through ServerLink::receive on a link that is keyed, re-keyed or neither.
// The first byte chooses how the rest arrives (raw, or as the message of a
// plain or enciphered frame so that the readers behind the frame see it) and
// the link's state. Whatever a frame holds, receive must not throw, and what
// it accepts must frame back to the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kestrix/shared_values.h"
#include "kxpeer/messages.h"
#include "kxpeer/server_link.h"
#include "kxpeer/wire.h"
#include "raw_frames.h"

namespace {

void require(bool condition, const char* what) {
    if (!condition) {
        __builtin_printf("peer_client_frame: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    const kx::peer::Bytes body(data + 1, data + size);

    kx::peer::VersionInfo version;
    version.link_numbers = {48151, 62342, 1234567, 0x00C0FFEE};
    kx::peer::ServerLink link(version);
    link.set_session_id(0x12345678);
    const std::string old_key = link.key();
    switch ((mode >> 2) % 3) {
        case 0: break;                                     // not keyed
        case 1: link.set_keyed(true); break;               // keyed
        default: link.rekey({1, 2, 3, 4}); break;          // re-keyed, old key still read
    }
    kx::peer::Bytes frame;
    switch (mode % 4) {
        case 0: frame = body; break;
        case 1: frame = kx::fuzz::raw_plain_frame(0x12345678, body); break;
        case 2: frame = kx::fuzz::raw_enciphered_frame(link.key(), body); break;
        default: frame = kx::fuzz::raw_enciphered_frame(old_key, body); break;
    }

    const kx::peer::ServerLink::Received got = link.receive(frame);
    // The first three bytes are not examined, as on the client's side.
    auto same_after_prefix = [&](const kx::peer::Bytes& rebuilt) {
        return rebuilt.size() == frame.size() && std::equal(rebuilt.begin() + 3, rebuilt.end(), frame.begin() + 3);
    };
    if (got.frame.status == kx::peer::FrameStatus::ok && got.frame.message.size() <= size_t(kx::shared::kMaxMessageLength)) {
        if (got.frame.kind == 'E') {
            require(same_after_prefix(kx::peer::enciphered_frame(link.key(), got.frame.message)) ||
                        same_after_prefix(kx::peer::enciphered_frame(old_key, got.frame.message)),
                    "an accepted frame does not frame back to itself");
        } else {
            require(same_after_prefix(kx::peer::plain_frame(got.frame.session_id, got.frame.message)),
                    "an accepted plain frame does not frame back to itself");
        }
    }
    if (got.envelope.status == kx::peer::EnvelopeStatus::ok) {
        require(got.envelope.a >= 2 && got.envelope.a < kx::shared::kEnvelopeModulus, "envelope value out of range");
        require(kx::peer::envelope_power(got.envelope.a, kx::shared::kEnvelopeExponent, kx::shared::kEnvelopeModulus) ==
                    got.envelope.b,
                "envelope value does not match its power");
    }
    if (got.identifier) require(link.session_id() == got.identifier->session_id, "identifier answer not learned");
    // Readers on their own, on the raw bytes as a message.
    kx::peer::unwrap_envelope(body);
    kx::peer::parse_status_reply(body);
    kx::peer::is_acknowledgement(body);
    kx::peer::parse_identifier_answer(body);
    return 0;
}
