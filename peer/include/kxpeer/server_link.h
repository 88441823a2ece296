// One client as the game server's anti-cheat side sees it: learns the
// client's session id, sends the version message, and from the client's
// acknowledgement on enciphers with the link key and deciphers what the
// client sends, secure envelopes included.
//
//   ServerLink link(version);
//   host_deliver(link.frame(probe));            // plain, session unknown
//   link.receive(client_bytes);                 // 'J' answer: session learned
//   host_deliver(link.frame(link.version()));   // client makes its key
//   auto got = link.receive(client_bytes);      // got.acknowledged
//   host_deliver(link.frame(console_message("hello", false)));  // now 'E'
//
// Re-keying: link.rekey(new_numbers), then host_deliver(link.frame(
// link.version())); frames go out plain until the client acknowledges with
// the new key, and frames still enciphered with the old key are read.
// A client that restarted answers a plain frame with a 'J' naming a new
// session: receive() reports it (Received::restarted) and drops back to
// plain frames; send the version message again.
#pragma once

#include <cstdint>
#include <string>

#include "kxpeer/messages.h"
#include "kxpeer/wire.h"

namespace kx::peer {

class ServerLink {
public:
    explicit ServerLink(const VersionInfo& version);

    // What one client frame said.
    struct Received {
        ClientFrame frame;              // status, kind and the message as framed
        bool enciphered = false;
        Envelope envelope;              // status ok when the message was enveloped
        Bytes message;                  // the client's message, envelope removed
        std::optional<int> status;      // a status reply
        bool acknowledged = false;      // the acknowledgement of the version message
        std::optional<IdentifierAnswer> identifier;
        bool restarted = false;         // the identifier answer named a new session
    };

    // Takes apart one frame from the client. Only an identifier answer
    // teaches the session id (a 'P' frame's own session field does not); an
    // acknowledgement enciphered with the current key switches this side to
    // enciphered frames.
    Received receive(const Bytes& frame);

    // Takes new link numbers: the version message now carries them and the
    // key is derived from them. Until the client acknowledges with the new
    // key, frames to it are plain and its frames under the old key are read.
    void rekey(const LinkNumbers& numbers);

    // Frames a message for the client: enciphered once keyed, otherwise plain
    // with the session id learned so far.
    Bytes frame(const Bytes& message) const;

    Bytes version() const { return version_message(version_); }
    const VersionInfo& version_info() const { return version_; }
    const std::string& key() const { return key_; }
    bool keyed() const { return keyed_; }
    void set_keyed(bool keyed) { keyed_ = keyed; }
    uint32_t session_id() const { return session_id_; }
    void set_session_id(uint32_t id) { session_id_ = id; }

private:
    VersionInfo version_;
    std::string key_;
    std::string previous_key_;  // the key before rekey(), until the new one is acknowledged
    bool keyed_ = false;
    uint32_t session_id_ = 0;
};

}  // namespace kx::peer
