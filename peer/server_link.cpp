#include "kxpeer/server_link.h"

namespace kx::peer {

ServerLink::ServerLink(const VersionInfo& version)
    : version_(version), key_(derive_link_key(version.link_numbers)) {}

ServerLink::Received ServerLink::receive(const Bytes& bytes) {
    Received got;
    got.frame = open_client_frame(bytes, key_);
    if (got.frame.status != FrameStatus::ok) return got;
    got.enciphered = got.frame.kind == 'E';
    got.message = got.frame.message;
    got.envelope = unwrap_envelope(got.message);
    if (got.envelope.status == EnvelopeStatus::ok) {
        got.message = got.envelope.message;
    }
    got.status = parse_status_reply(got.message);
    got.acknowledged = is_acknowledgement(got.message);
    got.identifier = parse_identifier_answer(got.message);
    if (got.identifier) session_id_ = got.identifier->session_id;
    if (got.frame.kind == 'P') session_id_ = got.frame.session_id;
    if (got.acknowledged && got.enciphered) keyed_ = true;
    return got;
}

Bytes ServerLink::frame(const Bytes& message) const {
    return keyed_ ? enciphered_frame(key_, message) : plain_frame(session_id_, message);
}

}  // namespace kx::peer
