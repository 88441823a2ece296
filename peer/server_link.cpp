#include "kxpeer/server_link.h"

#include <utility>

namespace kx::peer {

ServerLink::ServerLink(const VersionInfo& version)
    : version_(version), key_(derive_link_key(version.link_numbers)) {}

ServerLink::Received ServerLink::receive(const Bytes& bytes) {
    Received got;
    got.frame = open_client_frame(bytes, key_);
    bool under_previous_key = false;
    if (got.frame.status == FrameStatus::bad_check_value && !previous_key_.empty()) {
        ClientFrame old = open_client_frame(bytes, previous_key_);
        if (old.status == FrameStatus::ok) {
            got.frame = std::move(old);
            under_previous_key = true;
        }
    }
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
    if (got.identifier) {
        const uint32_t session = got.identifier->session_id;
        if (session_id_ != 0 && session != session_id_) {
            // A new process: it holds no key and expects the version message.
            got.restarted = true;
            keyed_ = false;
            previous_key_.clear();
        }
        session_id_ = session;
    }
    if (got.acknowledged && got.enciphered && !under_previous_key) {
        keyed_ = true;
        previous_key_.clear();
    }
    return got;
}

void ServerLink::rekey(const LinkNumbers& numbers) {
    if (keyed_ || previous_key_.empty()) previous_key_ = key_;
    version_.link_numbers = numbers;
    key_ = derive_link_key(numbers);
    keyed_ = false;
}

Bytes ServerLink::frame(const Bytes& message) const {
    return keyed_ ? enciphered_frame(key_, message) : plain_frame(session_id_, message);
}

}  // namespace kx::peer
