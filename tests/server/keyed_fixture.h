// A module on a game server whose link is keyed: the server's side
// (peer::ServerLink) has sent its version and taken the acknowledgement,
// so both directions are enciphered and the tests read the client's
// messages as the game server does.
#pragma once

#include <vector>

#include "kxpeer/answers.h"
#include "kxpeer/queries.h"
#include "screenshot/slots.h"
#include "support/connected_fixture.h"

namespace kx::test {

class KeyedTest : public ConnectedTest {
protected:
    using ConnectedTest::ConnectedTest;

    void SetUp() override {
        ConnectedTest::SetUp();
        server = peer::ServerLink(version);
        exchange(server, peer::console_message("hello", false));
        exchange(server, server.version());
        ASSERT_TRUE(server.keyed());
        reset_screenshot_slots(m());  // the handshake's own screenshot would report in between
        host.sent.clear();
        host.printed.clear();
    }

    // The client's messages since the last call, as the server reads them.
    std::vector<peer::Bytes> received() {
        std::vector<peer::Bytes> got;
        for (const peer::Bytes& sent : host.sent) {
            auto r = server.receive(sent);
            EXPECT_EQ(r.frame.status, peer::FrameStatus::ok);
            got.push_back(r.message);
        }
        host.sent.clear();
        return got;
    }

    // Delivers one server message as the host does, lets n cycles pass and
    // returns what the client sent meanwhile.
    std::vector<peer::Bytes> ask(const peer::Bytes& message, int n = 4) {
        peer::Bytes frame = server.frame(message);
        EXPECT_EQ(cb(KX_CB_EVENT_PACKET, kx_word(frame.size()), reinterpret_cast<kx_word>(frame.data())), 0);
        host.sent.clear();
        cycles(n);
        return received();
    }

    // The only message of an answer; an empty one when there was none or more.
    static peer::Bytes only(const std::vector<peer::Bytes>& got) {
        EXPECT_EQ(got.size(), 1u);
        return got.size() == 1 ? got[0] : peer::Bytes{};
    }

    peer::ServerLink server{version};
};

}  // namespace kx::test
