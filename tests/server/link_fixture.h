// A started module with the game server's side of the link beside it: tests
// deliver server frames as the host would and read what the client sent
// through the peer library.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "kxpeer/messages.h"
#include "kxpeer/server_link.h"
#include "kxpeer/wire.h"
#include "server/inbound.h"
#include "server/link_key.h"
#include "support/module_fixture.h"

namespace kx::test {

using peer::Bytes;

inline Bytes bytes_of(const std::string& text, bool with_nul = true) {
    Bytes b(text.begin(), text.end());
    if (with_nul) b.push_back(0);
    return b;
}

class LinkTest : public ModuleTest {
protected:
    void SetUp() override {
        start();
        host.sent.clear();
        host.printed.clear();
    }

    int deliver(const Bytes& packet) {
        return route_inbound(m(), host.record(), static_cast<int>(packet.size()), packet.data());
    }
    // A message in a plain frame that names this client's session.
    int deliver_plain(const Bytes& message) { return deliver(peer::plain_frame(m().session_id, message)); }

    void open_link() { m().link.link_count = 1; }

    // Writes link numbers into the host record and makes the key from them.
    std::string key_link(const peer::LinkNumbers& numbers) {
        for (int i = 0; i < 4; ++i) host.rec().link_numbers[i] = numbers[size_t(i)];
        make_link_key(m(), host.record());
        return peer::derive_link_key(numbers);
    }

    // The last frame the host was asked to send, opened with key.
    peer::ClientFrame last_sent(const std::string& key = "") {
        EXPECT_FALSE(host.sent.empty());
        if (host.sent.empty()) return {};
        return peer::open_client_frame(host.sent.back(), key);
    }
};

}  // namespace kx::test
